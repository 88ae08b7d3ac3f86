#include "cli/CliInterrupt.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "link/SerialPort.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int pipeFds[2] = {-1, -1};
// Lock-free, so the handler may touch them.
std::atomic<int> signalsSeen{0};
std::atomic<int> firstSignal{0};
bool interrupted = false;
int exitStatus = 128 + SIGINT;
std::function<void()> cancelAction;
// Read by the signal handler: the length is published after the bytes are written.
char lastWords[1024];
std::atomic<size_t> lastWordsLength{0};

void OnStopSignal(int signal)
{
    if (signalsSeen.fetch_add(1) > 0) {
        // The sequence is not waited for; the next program on the port still gets it as it was.
        SerialPort::RestoreOpenPortsForExit();
        if (const size_t length = lastWordsLength.load(); length > 0)
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, lastWords, length);
        _exit(128 + signal);
    }
    firstSignal.store(signal);
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
}

void Stop(int status)
{
    if (interrupted)
        return;
    interrupted = true;
    exitStatus = status;
    if (cancelAction)
        cancelAction();
}

void OnPipeReadable()
{
    char bytes[16];
    while (read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
    Stop(128 + firstSignal.load());
}

} // namespace

bool CliInterrupt::Install()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Owned by the application, so it goes when the application does.
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { OnPipeReadable(); });
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (const int signal : kStopSignals)
        installed = sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

void CliInterrupt::SetCancelAction(std::function<void()> action)
{
    cancelAction = std::move(action);
}

bool CliInterrupt::Interrupted()
{
    return interrupted;
}

void CliInterrupt::RequestStop(int status)
{
    // Counts as the first signal, so that a real one after it ends the program at once.
    if (signalsSeen.fetch_add(1) == 0)
        Stop(status);
}

int CliInterrupt::ExitStatus()
{
    return exitStatus;
}

void CliInterrupt::SetLastWords(const QByteArray& text)
{
    lastWordsLength.store(0);
    const size_t length = std::min(static_cast<size_t>(text.size()), sizeof lastWords);
    std::memcpy(lastWords, text.constData(), length);
    lastWordsLength.store(length);
}
