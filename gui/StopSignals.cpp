/*
 * Carries a stop signal out of its handler through a pipe: the handler writes one byte, the
 * notifier wakes the event loop, and TakeSignals calls onStop_ for each byte read. The pipe and
 * the saved actions are file-wide because a signal handler is given no object. A null notifier_
 * marks a failed setup, and the destructor then has nothing to undo.
 */
#include "gui/StopSignals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

constexpr std::array kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// The handler may only write to a descriptor; the watcher reads the other end in its event loop.
int signalPipe[2] = {-1, -1};
struct sigaction previousActions[kStopSignals.size()];

void OnStopSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a pending stop; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop))
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignalWatcher::TakeSignals);
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kStopSignals.size(); ++i)
        sigaction(kStopSignals[i], &action, &previousActions[i]);
}

StopSignalWatcher::~StopSignalWatcher()
{
    if (!IsWatching())
        return;
    // The old actions go back before the pipe closes, so no handler writes to a closed or reused
    // descriptor.
    for (size_t i = 0; i < kStopSignals.size(); ++i)
        sigaction(kStopSignals[i], &previousActions[i], nullptr);
    delete notifier_;
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool StopSignalWatcher::IsWatching() const
{
    return notifier_ != nullptr;
}

void StopSignalWatcher::TakeSignals()
{
    char bytes[16];
    ssize_t count = 0;
    // The pipe is non-blocking, so once it is empty read returns -1 and ends the loop instead of
    // hanging the event loop.
    while ((count = read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            onStop_();
    }
}
