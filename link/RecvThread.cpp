#include "link/RecvThread.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include "link/Framing.h"
#include "link/Link.h"
#include "link/ReplyTarget.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"
#include "link/WireWatch.h"

namespace {

constexpr int kDownloadDataPhase = 2;
constexpr int64_t kReadChunk = 4096;

constexpr char kThreadName[] = "TRecvThread";

int handOverDepth = 0; // GUI thread only

// Counts one hand-over in progress for as long as it lives, also when a reply handler throws.
class HandOverScope
{
  public:
    HandOverScope() { ++handOverDepth; }
    ~HandOverScope() { --handOverDepth; }
    HandOverScope(const HandOverScope&) = delete;
    HandOverScope& operator=(const HandOverScope&) = delete;
};

} // namespace

bool InsideHandOver()
{
    return handOverDepth > 0;
}

void RunOutsideHandOver(QObject* context, std::function<void()> work)
{
    // Inside a hand-over the next one follows at once: a short pause lets the event loop in between.
    QTimer::singleShot(InsideHandOver() ? 1 : 0, context, [context, work = std::move(work)]() mutable {
        if (InsideHandOver())
            RunOutsideHandOver(context, std::move(work));
        else
            work();
    });
}

int TRecvThread::QuietTimeMs(int32_t recvTout)
{
    return std::clamp<int32_t>(recvTout, kMinQuietMs, kMaxQuietMs);
}

TRecvThread::TRecvThread(SerialPort& port, int recvDelimCode, int32_t recvTout)
    : port_(port), assembler_(recvDelimCode), recvTout_(QuietTimeMs(recvTout))
{
    setObjectName(QLatin1String(kThreadName)); // the system's name of the thread, for tools and tests
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    rs232c.linkFault = false;
    rs232c.recvRunning = true;
}

TRecvThread::~TRecvThread()
{
    RequestStop();
    wait();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TRecvThread::RequestStop()
{
    stopRequested_ = true;
    Wake();
}

void TRecvThread::Wake()
{
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

int TRecvThread::PollTimeout(int64_t sinceLastMs) const
{
    // frameLen is the GUI thread's, but it only changes inside this thread's hand-overs, so it
    // is stable here.
    if (assembler_.frameLen() == 0)
        return -1;
    return static_cast<int>(
        std::clamp<int64_t>(int64_t{recvTout_} - sinceLastMs + 1, 0, int64_t{recvTout_} + 1));
}

namespace {

// The receive thread's side of a hand-over: it sleeps until the GUI thread has run the work.
struct HandOverSync
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

// Travels with the queued work; when the work has run (or was dropped unrun because the
// application is going away) its destruction wakes the receive thread.
class HandOverCompletion
{
  public:
    explicit HandOverCompletion(std::shared_ptr<HandOverSync> sync) : sync_(std::move(sync)) {}
    HandOverCompletion(const HandOverCompletion&) = delete;
    HandOverCompletion& operator=(const HandOverCompletion&) = delete;
    ~HandOverCompletion()
    {
        std::lock_guard lock(sync_->mutex);
        sync_->finished = true;
        sync_->done.notify_one();
    }

  private:
    std::shared_ptr<HandOverSync> sync_;
};

} // namespace

// Runs work on the GUI thread and waits for it, like a blocking queued call, with the waiting
// done on a standard mutex so that everything the work wrote is visible here afterwards.
bool TRecvThread::HandOver(void (TRecvThread::*work)())
{
    auto sync = std::make_shared<HandOverSync>();
    auto completion = std::make_shared<HandOverCompletion>(sync);
    const bool posted = QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, work, completion] {
            {
                const HandOverScope scope;
                (this->*work)();
            }
            // A wait for the input to settle tests its condition again.
            WakeWaits();
        },
        Qt::QueuedConnection);
    completion.reset();
    if (!posted)
        return false;
    std::unique_lock lock(sync->mutex);
    sync->done.wait(lock, [&] { return sync->finished; });
    return true;
}

void TRecvThread::run()
{
    Execute();
}

void TRecvThread::Execute()
{
    QElapsedTimer clock;
    clock.start();
    int64_t lastRecvTick = clock.elapsed();
    while (!stopRequested_) {
        if (port_.TakeLineErrors()) {
            rs232c.linkFault = true;
        } else {
            const int waiting = port_.BytesWaiting();
            if (waiting < 0) {
                portFailed_ = true;
                rs232c.linkFault = true;
            } else if (waiting > 0) {
                pendingBytes_ = static_cast<uint32_t>(waiting);
                HandOver(&TRecvThread::ReadPendingBytes);
                lastRecvTick = clock.elapsed();
            }
        }
        if (rs232c.linkFault)
            break;
        if (clock.elapsed() - lastRecvTick > recvTout_) {
            if (assembler_.frameLen() > 0)
                HandOver(&TRecvThread::FlushQuietFrame);
            lastRecvTick = clock.elapsed();
        }
        if (stopRequested_)
            break;

        pollfd fds[2] = {{port_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, PollTimeout(clock.elapsed() - lastRecvTick));
        if (ready < 0 && errno != EINTR) {
            rs232c.linkFault = true;
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            if (rs232c.linkFault)
                break;
        }
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && port_.BytesWaiting() <= 0) {
            // The other end went away: a pulled cable or a removed adapter.
            portFailed_ = true;
            rs232c.linkFault = true;
            break;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) && port_.BytesWaiting() == 0) {
            // Readable with nothing queued: end of file on a hung-up line, or a spurious wake-up.
            char probe = 0;
            const int64_t n = port_.Read(&probe, 1);
            if (n < 0) {
                portFailed_ = true;
                rs232c.linkFault = true;
                break;
            }
            if (n == 1) {
                carry_ = QByteArray(1, probe);
                HandOver(&TRecvThread::ReadPendingBytes);
                lastRecvTick = clock.elapsed();
            }
        }
    }
    rs232c.recvRunning = false;
    finished_ = true;
    // Wakes a ClosePort that waits for this thread with the GUI's events running.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    if (portFailed_ && !stopRequested_) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (LinkView* view = CurrentLinkView())
                    view->LinkLost();
            },
            Qt::QueuedConnection);
    }
}

void TRecvThread::ReadPendingBytes()
{
    if (!carry_.isEmpty()) {
        NoteInputArrived();
        AssembleBytes(carry_.constData(), carry_.size());
        carry_.clear();
    }
    char buffer[kReadChunk];
    while (pendingBytes_ > 0) {
        const int64_t n = port_.Read(buffer, std::min<int64_t>(kReadChunk, pendingBytes_));
        if (n < 0) {
            portFailed_ = true;
            rs232c.linkFault = true;
            return;
        }
        if (n == 0)
            return;
        pendingBytes_ -= static_cast<uint32_t>(n);
        NoteInputArrived();
        AssembleBytes(buffer, n);
    }
}

void TRecvThread::AssembleBytes(const char* bytes, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        const ReplyTarget* target = CurrentReplyTarget();
        const bool fullStopIsSignal = target && target->DownloadState() == kDownloadDataPhase;
        const FrameAssembler::Result result =
            assembler_.Push(static_cast<uint8_t>(bytes[i]), fullStopIsSignal);
        if (result.signal)
            ReportWire(WireEvent::Signal, QByteArray(1, bytes[i]));
        // A probe is answered only by the identification line: any peer acknowledges "V".
        if (result.signal && !portSearching) {
            if (bytes[i] == kAck)
                NoteAckArrived();
            SetReplySeen();
        }
        if (result.frameDone)
            DispatchReply(assembler_.TakeFrame());
    }
}

void TRecvThread::FlushQuietFrame()
{
    if (assembler_.frameLen() > 0)
        DispatchReply(assembler_.TakeFrame());
}
