#include "link/SerialPort.h"

// termios2 lives in the kernel's headers, which clash with glibc's <termios.h>; this file uses
// only the kernel's ioctl interface.
#include <algorithm>
#include <array>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include "link/PortError.h"

struct SerialPort::SavedLine
{
    termios2 settings{};
    bool haveModemLines = false; // the driver reports modem lines (a pseudo-terminal does not)
    int modemLines = 0;
};

namespace {

// The settings and lock files of the ports open now, for RestoreOpenPortsForExit. A slot is taken
// by publishing its descriptor after the settings and the lock path are written, and given back
// before the port closes; the signal path reads only slots whose descriptor is set. The lock path is
// kept in the slot itself: the signal path may not allocate.
struct ExitRestoreSlot
{
    std::atomic<int> fd{-1};
    termios2 settings{};
    char lockPath[PATH_MAX] = {};
};
std::array<ExitRestoreSlot, 4> exitRestoreSlots;

void NoteForExitRestore(int fd, const termios2& settings, const QString& lockPath)
{
    const QByteArray lock = QFile::encodeName(lockPath);
    for (ExitRestoreSlot& slot : exitRestoreSlots) {
        if (slot.fd.load() == -1) {
            slot.settings = settings;
            // A path too long for the slot is left to the stale-lock rule of the next user.
            const bool fits = lock.size() < static_cast<qsizetype>(sizeof slot.lockPath);
            std::memcpy(slot.lockPath, lock.constData(), fits ? static_cast<size_t>(lock.size()) : 0);
            slot.lockPath[fits ? lock.size() : 0] = '\0';
            slot.fd.store(fd);
            return;
        }
    }
}

void ForgetForExitRestore(int fd)
{
    for (ExitRestoreSlot& slot : exitRestoreSlots) {
        if (slot.fd.load() == fd)
            slot.fd.store(-1);
    }
}

// Bits a byte takes on the line: start bit, 8 data bits, stop bit.
constexpr int64_t kBitsPerByte = 10;
// Close waits this long beyond the queued bytes' time on the line for them to go out.
constexpr int64_t kDrainMarginMs = 100;
// ... and never longer than this: a line that does not drain is stuck.
constexpr int64_t kDrainLimitMs = 2000;
constexpr auto kDrainPollStep = std::chrono::milliseconds(2);
// The modem lines this program drives; the others are inputs.
constexpr int kOutputLines = TIOCM_DTR | TIOCM_RTS;

int64_t LineTimeMs(int64_t bytes, int32_t baudRate)
{
    return baudRate > 0 ? bytes * kBitsPerByte * 1000 / baudRate : 0;
}

uint64_t LineErrorTotal(const serial_icounter_struct& c)
{
    return static_cast<uint64_t>(c.frame) + static_cast<uint64_t>(c.overrun) +
           static_cast<uint64_t>(c.parity) + static_cast<uint64_t>(c.brk) +
           static_cast<uint64_t>(c.buf_overrun);
}

QString ErrnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    Close();
}

QString SerialPort::DevicePathFor(const QString& portName)
{
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,5})$"));
    const auto match = comName.match(portName);
    if (match.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
    return portName;
}

bool SerialPort::FailOpen(int errnoValue, const QString& devicePath, const QString& shortText, QString* error,
                          const QString& problem)
{
    lock_.Release();
    lastOpenErrno_ = errnoValue;
    // Explained now: who holds the port may have gone by the time anyone asks.
    lastOpenProblem_ = problem.isEmpty() ? ExplainPortOpenError(devicePath, errnoValue) : problem;
    if (lastOpenProblem_.isEmpty())
        lastOpenProblem_ = shortText;
    if (error)
        *error = shortText;
    return false;
}

bool SerialPort::Open(const QString& portName, QString* error)
{
    Close();
    const QString path = DevicePathFor(portName);
    if (path.isEmpty() || path.contains(QChar(0)))
        return FailOpen(ENOENT, path, QStringLiteral("no port name"), error);
    // The lock files of terminal programs first: a port one of them uses is not even opened.
    QString lockHolder;
    if (!lock_.Take(path, &lockHolder))
        return FailOpen(EAGAIN, path, QStringLiteral("port locked"), error, ExplainLockedPort(path, lockHolder));
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openErrno = errno;
        const QString text = ErrnoText("open");
        return FailOpen(openErrno, path, text, error);
    }
    auto saved = std::make_unique<SavedLine>();
    if (::ioctl(fd, TCGETS2, &saved->settings) != 0) {
        ::close(fd);
        return FailOpen(ENOTTY, path, QStringLiteral("not a serial port"), error);
    }
    // The lines as the port shows them now, opened: the kernel may have raised DTR and RTS for
    // this open, and the state before it cannot be read.
    saved->haveModemLines = ::ioctl(fd, TIOCMGET, &saved->modemLines) == 0;
    // Exclusive: a lock for programs that honour it, TIOCEXCL for the rest.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockErrno = errno == EWOULDBLOCK ? EAGAIN : errno;
        ::close(fd);
        return FailOpen(lockErrno, path, QStringLiteral("port in use"), error);
    }
    // A program that opened the port without any lock would split the device's answers with us.
    const QStringList holders = DeviceHolders(path, QStringLiteral("/proc"));
    if (!holders.isEmpty()) {
        ::close(fd);
        return FailOpen(EBUSY, path, QStringLiteral("port in use"), error, ExplainBusyPort(path, holders));
    }
    ::ioctl(fd, TIOCEXCL);
    lastOpenErrno_ = 0;
    lastOpenProblem_.clear();
    fd_ = fd;
    baudRate_ = 0;
    NoteForExitRestore(fd, saved->settings, lock_.Path());
    saved_ = std::move(saved);
    std::lock_guard lock(countersMutex_);
    serial_icounter_struct counters{};
    countersKnown_ = ::ioctl(fd_, TIOCGICOUNT, &counters) == 0;
    lastErrorCount_ = countersKnown_ ? LineErrorTotal(counters) : 0;
    return true;
}

bool SerialPort::Configure(const PortParameters& p)
{
    if (fd_ < 0)
        return false;
    termios2 tio{};
    if (::ioctl(fd_, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &=
        ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    tio.c_cflag |= p.dataBits == 8 ? CS8 : CS7;
    if (p.stopBits != 1)
        tio.c_cflag |= CSTOPB;
    if (p.parity != Parity::None) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
        if (p.parity == Parity::Odd)
            tio.c_cflag |= PARODD;
    }
    tio.c_ispeed = static_cast<speed_t>(p.baudRate);
    tio.c_ospeed = static_cast<speed_t>(p.baudRate);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const bool ok = ::ioctl(fd_, TCSETS2, &tio) == 0;
    if (ok)
        baudRate_ = p.baudRate;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIC, &lines);
    return ok;
}

void SerialPort::Close()
{
    if (fd_ < 0)
        return;
    int lines = TIOCM_DTR;
    ::ioctl(fd_, TIOCMBIC, &lines);
    lines = TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIC, &lines);
    if (saved_) {
        // Settings changed under bytes still on their way would garble them.
        WaitForOutputSent();
        RestoreSavedLine();
    }
    ForgetForExitRestore(fd_);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    lock_.Release();
    fd_ = -1;
    baudRate_ = 0;
    saved_.reset();
}

void SerialPort::WaitForOutputSent()
{
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
        return;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(std::min(kDrainLimitMs, LineTimeMs(queued, baudRate_) + kDrainMarginMs));
    for (;;) {
        // The transmitter itself (FIFO and shift register) where the driver tells; a driver that
        // does not counts as empty once its queue is.
        unsigned int lineStatus = TIOCSER_TEMT;
        ::ioctl(fd_, TIOCSERGETLSR, &lineStatus);
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || (queued == 0 && (lineStatus & TIOCSER_TEMT)))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kDrainPollStep);
    }
    // A stuck line: what it holds would never go, and the close would wait for it.
    ::ioctl(fd_, TCFLSH, TCOFLUSH);
}

void SerialPort::RestoreSavedLine()
{
    ::ioctl(fd_, TCSETS2, &saved_->settings);
    // With HUPCL the close drops DTR and RTS anyway; raising them first would only pulse them.
    if (!saved_->haveModemLines || (saved_->settings.c_cflag & HUPCL))
        return;
    int raise = saved_->modemLines & kOutputLines;
    int drop = ~saved_->modemLines & kOutputLines;
    if (raise)
        ::ioctl(fd_, TIOCMBIS, &raise);
    if (drop)
        ::ioctl(fd_, TIOCMBIC, &drop);
}

void SerialPort::RestoreOpenPortsForExit()
{
    for (ExitRestoreSlot& slot : exitRestoreSlots) {
        const int fd = slot.fd.load();
        if (fd < 0)
            continue;
        ::ioctl(fd, TCSETS2, &slot.settings);
        if (slot.lockPath[0] != '\0')
            ::unlink(slot.lockPath);
    }
}

bool SerialPort::HungUp() const
{
    if (fd_ < 0)
        return false;
    pollfd pfd{fd_, 0, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP) != 0;
}

int SerialPort::BytesWaiting() const
{
    if (fd_ < 0)
        return -1;
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

int64_t SerialPort::Read(char* buffer, int64_t capacity)
{
    if (fd_ < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(capacity));
        if (n > 0)
            return n;
        if (n == 0)
            return -1; // end of file on a terminal: the line hung up
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

int SerialPort::OutputPending() const
{
    if (fd_ < 0)
        return -1;
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
        return -1;
    if (queued > 0)
        return queued;
    unsigned int lineStatus = TIOCSER_TEMT;
    ::ioctl(fd_, TIOCSERGETLSR, &lineStatus);
    return (lineStatus & TIOCSER_TEMT) ? 0 : 1;
}

int64_t SerialPort::LineTimeFor(int64_t bytes) const
{
    return LineTimeMs(bytes, baudRate_);
}

int SerialPort::WriteTimeoutMs(qsizetype frameBytes, int32_t baudRate)
{
    return static_cast<int>(std::min<int64_t>(kWriteStallMs + LineTimeMs(frameBytes, baudRate), INT32_MAX));
}

bool SerialPort::Write(const QByteArray& data)
{
    if (fd_ < 0)
        return false;
    const int timeoutMs = WriteTimeoutMs(data.size(), baudRate_);
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    auto fail = [this] {
        ::ioctl(fd_, TCFLSH, TCOFLUSH);
        return false;
    };
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return fail();
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return fail();
        pollfd pfd{fd_, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return fail();
    }
    return true;
}

bool SerialPort::TakeLineErrors()
{
    std::lock_guard lock(countersMutex_);
    if (fd_ < 0 || !countersKnown_)
        return false;
    serial_icounter_struct counters{};
    if (::ioctl(fd_, TIOCGICOUNT, &counters) != 0)
        return false;
    const uint64_t total = LineErrorTotal(counters);
    const bool changed = total != lastErrorCount_;
    lastErrorCount_ = total;
    return changed;
}
