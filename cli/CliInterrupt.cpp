#include "cli/CliInterrupt.h"

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

int pipeFds[2] = {-1, -1};
// Lock-free, so the handler may touch it.
std::atomic<int> interrupts{0};
bool interrupted = false;
std::function<void()> cancelAction;

void OnSigint(int)
{
    if (interrupts.fetch_add(1) > 0)
        _exit(130);
    const char byte = 'i';
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
}

void OnPipeReadable()
{
    char bytes[16];
    while (read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
    if (interrupted)
        return;
    interrupted = true;
    if (cancelAction)
        cancelAction();
}

} // namespace

bool CliInterrupt::Install()
{
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Owned by the application, so it goes when the application does.
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { OnPipeReadable(); });
    struct sigaction action
    {
    };
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0;
}

void CliInterrupt::SetCancelAction(std::function<void()> action)
{
    cancelAction = std::move(action);
}

bool CliInterrupt::Interrupted()
{
    return interrupted;
}
