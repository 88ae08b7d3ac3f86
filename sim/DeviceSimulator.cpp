#include "sim/DeviceSimulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/IniFile.h"
#include "sim/SimProtocol.h"

namespace {

constexpr char kPortSection[] = "COMPORT";
constexpr char kPortNameKey[] = "PortName";
constexpr int kReadChunk = 4096;
constexpr long long kBitsPerByte = 10; // start bit, 8 data bits, stop bit

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::chrono::nanoseconds ByteTime(int baud)
{
    return std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000LL / baud);
}

char RandomByte()
{
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(engine));
}

} // namespace

DeviceSimulator::DeviceSimulator(Options options) : options_(std::move(options)), paceBaud_(options_.paceBaud)
{
    // The wake-up pipe lives as long as the object, so that any thread may wake the simulator at any
    // time without racing a stop.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

DeviceSimulator::~DeviceSimulator()
{
    Stop();
    if (wakeRead_ >= 0)
        close(wakeRead_);
    if (wakeWrite_ >= 0)
        close(wakeWrite_);
}

bool DeviceSimulator::Start()
{
    if (running_) {
        Fail(QStringLiteral("The simulator is already running on %1.").arg(options_.linkPath));
        return false;
    }
    StopThread(); // a thread that ended on a port failure
    CloseTerminal();
    if (wakeRead_ < 0) {
        Fail(QStringLiteral("Cannot create the simulator's wake-up pipe."));
        return false;
    }
    if (!IsSimModel(options_.model)) {
        Fail(QStringLiteral("Unknown model \"%1\": use %2 or %3.")
                 .arg(QString::fromLatin1(options_.model), QLatin1String(modelNames[2]),
                      QLatin1String(modelNames[1])));
        return false;
    }
    const std::optional<RecvDelimCode> delimiter = ParseSimDelimiter(options_.recvDelimiter);
    if (!delimiter) {
        Fail(QStringLiteral("Unknown delimiter \"%1\": use CRLF, CR, LF, ETX or %2.")
                 .arg(QString::fromLatin1(options_.recvDelimiter), QLatin1String(kNoDelimiterWord)));
        return false;
    }
    delimiterCode_ = *delimiter;
    if (options_.linkPath.isEmpty()) {
        Fail(QStringLiteral("No link path given for the simulated port."));
        return false;
    }
    if (!OpenTerminal())
        return false;
    if (!PointLinkAtTerminal()) {
        CloseTerminal();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        error_.clear();
    }
    stopRequested_ = false;
    running_ = true;
    outputFreeAt_ = {};
    inputFreeAt_ = {};
    hangUpRequested_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void DeviceSimulator::Stop()
{
    StopThread();
    CloseTerminal();
    RemoveLinkIfOurs();
}

QString DeviceSimulator::ByIdLinkName(const QByteArray& model, const QString& serial)
{
    return QStringLiteral("usb-VESKAL_%1_%2-if00-port0").arg(QString::fromLatin1(model), serial);
}

bool DeviceSimulator::Restart()
{
    StopThread();
    CloseTerminal();
    return Start();
}

void DeviceSimulator::HangUp()
{
    StopThread();
    CloseTerminal();
}

bool DeviceSimulator::IsRunning() const
{
    return running_;
}

QString DeviceSimulator::ErrorString() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

QString DeviceSimulator::LinkPath() const
{
    return options_.linkPath;
}

QString DeviceSimulator::SlavePath() const
{
    std::lock_guard lock(mutex_);
    return slavePath_;
}

// The copies get storage of their own: a shared copy would leave the simulator's thread to decide
// whether its next append may reuse the storage by a relaxed look at Qt's reference count, which
// orders nothing with the caller's reads.
QList<QByteArray> DeviceSimulator::ReceivedLines() const
{
    std::lock_guard lock(mutex_);
    return QList<QByteArray>(received_.cbegin(), received_.cend());
}

QByteArray DeviceSimulator::ReceivedBytes() const
{
    std::lock_guard lock(mutex_);
    return QByteArray(receivedBytes_.constData(), receivedBytes_.size());
}

void DeviceSimulator::ClearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
    receivedBytes_.clear();
}

bool DeviceSimulator::WaitForLines(int count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return linesChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return received_.size() >= count; });
}

bool DeviceSimulator::WaitForBytes(qsizetype count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return linesChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return receivedBytes_.size() >= count; });
}

void DeviceSimulator::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void DeviceSimulator::DropAcks(int count)
{
    std::lock_guard lock(mutex_);
    acksToDrop_ = std::max(count, 0);
}

void DeviceSimulator::SetAckDelayMs(int ms)
{
    std::lock_guard lock(mutex_);
    ackDelayMs_ = std::max(ms, 0);
}

void DeviceSimulator::SetPaceBaud(int baud)
{
    {
        std::lock_guard lock(mutex_);
        paceBaud_ = std::max(baud, 0);
    }
    Wake();
}

void DeviceSimulator::SetStalled(bool stalled)
{
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
    }
    Wake();
}

void DeviceSimulator::SendRaw(const QByteArray& bytes)
{
    Enqueue({bytes, 0, Clock::now()});
}

qsizetype DeviceSimulator::PendingOutputBytes() const
{
    std::lock_guard lock(mutex_);
    qsizetype pending = 0;
    for (const Pending& item : output_) {
        pending += item.bytes.size() - item.sent;
        for (const FollowUp& followUp : item.followUps)
            pending += followUp.bytes.size();
    }
    return pending;
}

void DeviceSimulator::SendGarbage(int bytes)
{
    QByteArray garbage;
    for (int i = 0; i < bytes; ++i)
        garbage.append(RandomByte());
    Enqueue({garbage, 0, Clock::now()});
}

void DeviceSimulator::SendOverlong(int bytes)
{
    // Capital letters only: no terminator, no ACK and no full stop that the tool could take as a signal.
    QByteArray text;
    for (int i = 0; i < bytes; ++i)
        text.append(static_cast<char>('A' + i % 26));
    Enqueue({text, 0, Clock::now()});
}

void DeviceSimulator::SetCommandHandler(CommandHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void DeviceSimulator::SetLineObserver(LineObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void DeviceSimulator::SetResponder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

bool DeviceSimulator::OpenTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        Fail(QStringLiteral("Cannot open a pseudo-terminal: %1").arg(SystemError()));
        return false;
    }
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        Fail(QStringLiteral("Cannot prepare the pseudo-terminal: %1").arg(SystemError()));
        close(master);
        return false;
    }
    // Holding the terminal side open ourselves keeps the master from reporting EIO or a hang-up
    // whenever the tool closes its port.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        Fail(QStringLiteral("Cannot open %1: %2").arg(QString::fromLocal8Bit(name), SystemError()));
        close(master);
        return false;
    }
    termios raw{};
    if (tcgetattr(slave, &raw) != 0 || (cfmakeraw(&raw), tcsetattr(slave, TCSANOW, &raw)) != 0 ||
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        Fail(QStringLiteral("Cannot set up %1: %2").arg(QString::fromLocal8Bit(name), SystemError()));
        close(slave);
        close(master);
        return false;
    }
    masterFd_ = master;
    slaveFd_ = slave;
    std::lock_guard lock(mutex_);
    slavePath_ = QString::fromLocal8Bit(name);
    return true;
}

bool DeviceSimulator::PointLinkAtTerminal()
{
    if (options_.makeLinkFolder) {
        // Only the folders that are missing are noted, so that only those are removed again.
        QString folder = QFileInfo(options_.linkPath).absolutePath();
        QStringList missing;
        while (!QFileInfo::exists(folder) && QFileInfo(folder).path() != folder) {
            missing << folder;
            folder = QFileInfo(folder).path();
        }
        if (!missing.isEmpty() && !QDir().mkpath(missing.constFirst())) {
            Fail(QStringLiteral("Cannot create the folder %1.").arg(missing.constFirst()));
            return false;
        }
        for (const QString& made : missing) {
            if (!madeFolders_.contains(made))
                madeFolders_ << made;
        }
    }
    const QByteArray link = QFile::encodeName(options_.linkPath);
    const QByteArray target = QFile::encodeName(SlavePath());
    struct stat st;
    if (lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        Fail(QStringLiteral("%1 exists and is not a link; it is left alone.").arg(options_.linkPath));
        return false;
    }
    // A new link beside the old one, renamed over it, so that the path never stops existing.
    const QByteArray temp = link + ".new-" + QByteArray::number(getpid());
    unlink(temp.constData());
    if (symlink(target.constData(), temp.constData()) != 0) {
        Fail(QStringLiteral("Cannot create the link %1: %2").arg(options_.linkPath, SystemError()));
        return false;
    }
    if (rename(temp.constData(), link.constData()) != 0) {
        Fail(QStringLiteral("Cannot create the link %1: %2").arg(options_.linkPath, SystemError()));
        unlink(temp.constData());
        return false;
    }
    linkTarget_ = SlavePath();
    return true;
}

void DeviceSimulator::RemoveLinkIfOurs()
{
    if (linkTarget_.isEmpty())
        return;
    const QByteArray link = QFile::encodeName(options_.linkPath);
    char target[256] = {};
    const ssize_t length = readlink(link.constData(), target, sizeof target - 1);
    // Another simulator may have taken the path over since; its link stays.
    if (length > 0 && QFile::decodeName(QByteArray(target, length)) == linkTarget_)
        unlink(link.constData());
    linkTarget_.clear();
    // Deepest first; a folder that still holds something stays.
    for (const QString& folder : std::as_const(madeFolders_))
        rmdir(QFile::encodeName(folder).constData());
    madeFolders_.clear();
}

void DeviceSimulator::StopThread()
{
    if (!thread_.joinable())
        return;
    stopRequested_ = true;
    Wake();
    thread_.join();
}

void DeviceSimulator::CloseTerminal()
{
    for (int* fd : {&masterFd_, &slaveFd_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    std::lock_guard lock(mutex_);
    slavePath_.clear();
    output_.clear();
}

void DeviceSimulator::Fail(const QString& message)
{
    std::lock_guard lock(mutex_);
    error_ = message;
}

void DeviceSimulator::Run()
{
    SimLineSplitter splitter(static_cast<RecvDelimCode>(delimiterCode_), options_.stxHead);
    Clock::time_point quietAt{};
    while (!stopRequested_) {
        if (hangUpRequested_) {
            // Not running from the moment the line drops: whoever sees the hang-up may restart.
            running_ = false;
            CloseTerminal();
            break;
        }
        const Clock::time_point now = Clock::now();
        const bool quietPending = splitter.EndsOnQuiet() && splitter.HasPending();
        if (quietPending && now >= quietAt) {
            if (const std::optional<QByteArray> line = splitter.TakeQuietLine())
                HandleLine(*line, now);
            continue;
        }
        bool writeNow = false;
        const std::optional<timespec> timeout = PollTimeout(now, quietAt, quietPending, writeNow);
        bool stalled = false;
        {
            std::lock_guard lock(mutex_);
            stalled = stalled_;
        }
        pollfd fds[2] = {
            {wakeRead_, POLLIN, 0},
            {masterFd_, static_cast<short>((stalled ? 0 : POLLIN) | (writeNow ? POLLOUT : 0)), 0}};
        if (ppoll(fds, 2, timeout ? &*timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            Fail(QStringLiteral("The simulator stopped: %1").arg(SystemError()));
            break;
        }
        if (fds[0].revents != 0)
            DrainWake();
        // A stall requested while this thread was waiting counts from now on.
        {
            std::lock_guard lock(mutex_);
            stalled = stalled_;
        }
        if (!stalled && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            !ReadFromTerminal(splitter, quietAt))
            break;
        WriteDueOutput(Clock::now());
    }
    running_ = false;
}

std::optional<timespec> DeviceSimulator::PollTimeout(Clock::time_point now, Clock::time_point quietAt,
                                                     bool quietPending, bool& writeNow)
{
    std::optional<Clock::time_point> wakeAt;
    if (quietPending)
        wakeAt = quietAt;
    {
        std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> readyAt;
        if (NextOutput(now, &readyAt) != output_.end())
            writeNow = true;
        else if (readyAt)
            wakeAt = wakeAt ? std::min(*wakeAt, *readyAt) : *readyAt;
    }
    if (!wakeAt)
        return std::nullopt;
    const auto wait = std::chrono::nanoseconds(std::max(*wakeAt - now, Clock::duration::zero()));
    return timespec{static_cast<time_t>(wait.count() / 1'000'000'000),
                    static_cast<long>(wait.count() % 1'000'000'000)};
}

void DeviceSimulator::DrainWake()
{
    char sink[64];
    while (read(wakeRead_, sink, sizeof sink) > 0) {
    }
}

bool DeviceSimulator::ReadFromTerminal(SimLineSplitter& splitter, Clock::time_point& quietAt)
{
    char buffer[kReadChunk];
    const ssize_t count = read(masterFd_, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (count <= 0) {
        // We hold the terminal side open, so this only happens when the terminal itself is gone.
        Fail(QStringLiteral("The simulated port failed: %1")
                 .arg(count < 0 ? SystemError() : QStringLiteral("end of file")));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        receivedBytes_.append(buffer, count);
    }
    linesChanged_.notify_all();
    const Clock::time_point now = Clock::now();
    quietAt = now + std::chrono::milliseconds(kQuietLineMs);
    int baud = 0;
    {
        std::lock_guard lock(mutex_);
        baud = paceBaud_;
    }
    // Lines after one that hung up the terminal are never answered.
    if (baud <= 0) {
        for (const QByteArray& line : splitter.Feed(QByteArray(buffer, count))) {
            if (!hangUpRequested_)
                HandleLine(line, now);
        }
        return true;
    }
    // On a paced line the bytes come in one byte time after another, from when the line is free.
    const std::chrono::nanoseconds byteTime = ByteTime(baud);
    Clock::time_point arrival = std::max(inputFreeAt_, now);
    for (ssize_t i = 0; i < count; ++i) {
        arrival += byteTime;
        for (const QByteArray& line : splitter.Feed(QByteArray(1, buffer[i]))) {
            if (!hangUpRequested_)
                HandleLine(line, arrival);
        }
    }
    inputFreeAt_ = arrival;
    return true;
}

void DeviceSimulator::HandleLine(const QByteArray& line, Clock::time_point arrivedAt)
{
    bool silent = false;
    bool sendAck = false;
    int delayMs = 0;
    CommandHandler handler;
    LineObserver observer;
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        if (!silent_)
            responder = responder_;
    }
    // Before the line is recorded, so that a waiter that sees the line knows the observer has run.
    if (observer)
        observer(line);
    const Answer answer = responder ? responder(line) : Answer{};
    {
        // The faults in force are taken together with the recording, so a test that has seen the
        // line recorded and then changes a fault cannot change the answer to that line.
        std::lock_guard lock(mutex_);
        received_.append(line);
        silent = silent_;
        sendAck = !silent_ && answer.ack;
        if (sendAck && acksToDrop_ > 0) {
            --acksToDrop_;
            sendAck = false;
        }
        delayMs = ackDelayMs_;
        handler = handler_;
    }
    linesChanged_.notify_all();
    if (silent)
        return;
    if (answer.hangUp) {
        hangUpRequested_ = true;
        return;
    }

    QByteArray reply;
    if (sendAck)
        reply.append(kAck);
    reply.append(answer.raw);
    if (answer.identify && IsIdentificationRequest(line))
        reply.append(IdentificationLine(options_.model));
    for (const QByteArray& text : answer.lines)
        reply.append(ReplyLine(text));
    if (handler) {
        for (const QByteArray& text : handler(line))
            reply.append(ReplyLine(text));
    }
    QList<FollowUp> later;
    for (const FollowUp& followUp : answer.followUps) {
        if (followUp.afterMs <= 0)
            reply.append(followUp.bytes);
        else if (!followUp.bytes.isEmpty())
            later.append(followUp);
    }
    if (reply.isEmpty() && later.isEmpty())
        return;
    // A held answer is held from the moment the line was answered: a responder that notes when its
    // answer is due (the boot loader, to tell whether the sender waited for it) must never see it
    // leave sooner, however long the answering took.
    const int heldMs = delayMs + answer.delayMs;
    const Clock::time_point from = heldMs > 0 ? std::max(arrivedAt, Clock::now()) : arrivedAt;
    const Clock::time_point due = from + std::chrono::milliseconds(heldMs);
    if (!reply.isEmpty()) {
        Enqueue({reply, 0, due, answer.keepsOrder, later});
        return;
    }
    // Nothing to send now: the follow-ups count from when the answer was due.
    for (const FollowUp& followUp : later)
        Enqueue({followUp.bytes, 0, due + std::chrono::milliseconds(followUp.afterMs), false, {}});
}

std::deque<DeviceSimulator::Pending>::iterator
DeviceSimulator::NextOutput(Clock::time_point now, std::optional<Clock::time_point>* readyAt)
{
    // On a paced line the first byte is handed over once it has crossed the line, one byte time
    // after the line is free and the bytes are due.
    const auto readyTime = [this](const Pending& item) {
        return paceBaud_ > 0 ? std::max(item.notBefore, outputFreeAt_) + ByteTime(paceBaud_) : item.notBefore;
    };
    const auto noteReady = [readyAt](Clock::time_point at) {
        if (readyAt && (!*readyAt || at < **readyAt))
            *readyAt = at;
    };
    // Bytes being written are finished first.
    if (!output_.empty() && output_.front().sent > 0) {
        const Clock::time_point at = readyTime(output_.front());
        if (at <= now)
            return output_.begin();
        noteReady(at);
        return output_.end();
    }
    bool held = false; // an earlier item that keeps order is not due yet
    for (auto it = output_.begin(); it != output_.end(); ++it) {
        if (held && it->keepsOrder)
            continue;
        const Clock::time_point at = readyTime(*it);
        if (at <= now)
            return it;
        noteReady(at);
        held = held || it->keepsOrder;
    }
    return output_.end();
}

void DeviceSimulator::WriteDueOutput(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    for (;;) {
        const auto next = NextOutput(now, nullptr);
        if (next == output_.end())
            return;
        // The item being written stays in front until its last byte has gone.
        if (next != output_.begin()) {
            Pending item = std::move(*next);
            output_.erase(next);
            output_.push_front(std::move(item));
        }
        Pending& head = output_.front();
        qsizetype allowed = head.bytes.size() - head.sent;
        if (paceBaud_ > 0) {
            // A byte is handed over once its ten bits have crossed the line, which carries one byte
            // after another from when the reply is due; a late wake-up hands over what has arrived.
            const std::chrono::nanoseconds byteTime = ByteTime(paceBaud_);
            const Clock::time_point start = std::max(outputFreeAt_, head.notBefore);
            allowed = std::min<qsizetype>(allowed, (now - start) / byteTime);
        }
        const ssize_t written =
            write(masterFd_, head.bytes.constData() + head.sent, static_cast<size_t>(allowed));
        if (written < 0) {
            if (errno != EAGAIN && errno != EINTR)
                output_.clear(); // nobody can take these bytes any more
            return;
        }
        if (paceBaud_ > 0)
            outputFreeAt_ = std::max(outputFreeAt_, head.notBefore) + written * ByteTime(paceBaud_);
        head.sent += written;
        if (head.sent < head.bytes.size())
            return;
        const QList<FollowUp> followUps = std::move(head.followUps);
        output_.pop_front();
        // Timed from the moment the answer has gone out; they let later answers pass.
        for (const FollowUp& followUp : followUps)
            output_.push_back(
                {followUp.bytes, 0, now + std::chrono::milliseconds(followUp.afterMs), false, {}});
    }
}

void DeviceSimulator::Enqueue(Pending item)
{
    if (item.bytes.isEmpty() || !running_)
        return;
    {
        std::lock_guard lock(mutex_);
        output_.push_back(std::move(item));
    }
    Wake();
}

void DeviceSimulator::Wake()
{
    if (wakeWrite_ < 0)
        return;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing more is needed.
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite_, &byte, 1);
}

bool WriteToolPortName(const QString& iniPath, const QString& portName, QString* error)
{
    IniFile ini(iniPath);
    ini.WriteString(QString::fromLatin1(kPortSection), QString::fromLatin1(kPortNameKey), portName);
    return ini.UpdateFile(error);
}
