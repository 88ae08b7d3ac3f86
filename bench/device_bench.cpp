// Measures a full register (70 key rows with eight steps, 200 entries with 16 pairs and 64 digits
// each, then the key table read back and compared) against the device simulator: over an unpaced
// pseudo-terminal with an instant device (lines per second), and over a line paced at 115200 bit/s
// both ways, as the share of the wire-time bound (bytes each way x 10 / 115200) that the register
// reaches, with the tool's CPU use meanwhile. The read back's cost is the paced register with it
// less the one without it.
// The simulator runs in a child process, so the CPU figures are the tool's alone. Prints the
// figures; run it on an otherwise quiet machine.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "device/DeviceOperation.h"
#include "config/DeviceModel.h"
#include "link/Framing.h"
#include "link/Link.h"
#include "link/ReplyTarget.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimDevice.h"

namespace {

constexpr int kPacedBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kPairs = 16;
constexpr int kDigits = 64;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- The device: a child process with two simulators ------------------------------------------------

struct DeviceCounts
{
    long long lines = 0;    // command lines received
    long long bytesIn = 0;  // bytes received, framing included
    long long bytesOut = 0; // bytes of the answers
};

// Child: answers on both links until the control pipe closes; each byte read on it ('0' or '1')
// asks for the counts of that simulator, written back as one text line.
[[noreturn]] void RunDevices(const QString& unpacedLink, const QString& pacedLink, int control, int reply)
{
    // A device answers when its bytes are due, not up to 50 microseconds later: the simulator's
    // threads inherit a timer slack of one nanosecond.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    SimDevice unpacedDevice;
    SimDevice pacedDevice;
    DeviceSimulator::Options options;
    options.linkPath = unpacedLink;
    DeviceSimulator unpaced(options);
    options.linkPath = pacedLink;
    options.paceBaud = kPacedBaud;
    DeviceSimulator paced(options);
    unpacedDevice.Attach(unpaced);
    pacedDevice.Attach(paced);
    const bool started = unpaced.Start() && paced.Start();
    const char ready = started ? 'R' : 'F';
    if (write(reply, &ready, 1) != 1 || !started)
        _exit(1);
    char which = 0;
    while (read(control, &which, 1) == 1) {
        const DeviceSimulator& sim = which == '1' ? paced : unpaced;
        const SimDevice& device = which == '1' ? pacedDevice : unpacedDevice;
        const QByteArray line = QByteArray::number(sim.ReceivedLines().size()) + ' ' +
                                QByteArray::number(sim.ReceivedBytes().size()) + ' ' +
                                QByteArray::number(device.AnswerBytes()) + '\n';
        if (write(reply, line.constData(), static_cast<size_t>(line.size())) != line.size())
            break;
    }
    unpaced.Stop();
    paced.Stop();
    _exit(0);
}

class DeviceProcess
{
  public:
    bool Start(const QString& unpacedLink, const QString& pacedLink)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            RunDevices(unpacedLink, pacedLink, toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        control_ = toChild[1];
        reply_ = fromChild[0];
        char ready = 0;
        return read(reply_, &ready, 1) == 1 && ready == 'R';
    }

    ~DeviceProcess()
    {
        if (control_ >= 0)
            close(control_);
        if (reply_ >= 0)
            close(reply_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    DeviceCounts Counts(bool paced)
    {
        DeviceCounts counts;
        const char which = paced ? '1' : '0';
        if (write(control_, &which, 1) != 1)
            return counts;
        QByteArray line;
        char c = 0;
        while (read(reply_, &c, 1) == 1 && c != '\n')
            line.append(c);
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3) {
            counts.lines = fields[0].toLongLong();
            counts.bytesIn = fields[1].toLongLong();
            counts.bytesOut = fields[2].toLongLong();
        }
        return counts;
    }

  private:
    pid_t pid_ = -1;
    int control_ = -1;
    int reply_ = -1;
};

// ---- The tool's side: a window without widgets ------------------------------------------------------

// The operations' view and the reply routing's target (the key lines of the read back).
class BenchView : public DeviceOperationView, public ReplyTarget
{
  public:
    BenchView()
    {
        TableDocument::KeyCells keys;
        for (int r = 1; r <= kKeyCount; ++r) {
            for (int c = 1; c <= kStepCount; ++c)
                keys[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] =
                    FormatKeyCell((r * kStepCount + c) % kTransmitEntryCount + 1, c, r % 100);
        }
        document.SetKeyCells(keys);
        auto table = std::make_unique<TransmitTableData>();
        for (int n = 1; n <= kTransmitEntryCount; ++n) {
            TransmitEntry& e = table->records[static_cast<size_t>(n - 1)];
            e.Twc = n;
            e.Twb = kDigits;
            e.Twr = n % 1000;
            for (int k = 0; k < kPairs; ++k) {
                e.TwpFirst[static_cast<size_t>(k)] = 560 + k;
                e.TwpSecond[static_cast<size_t>(k)] = 1690 + n;
            }
            for (int j = 0; j < kDigits; ++j)
                e.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>((n + j) % 16);
        }
        document.SetTransmitTable(*table);
    }

    TableDocument document;
    QString result;

    bool CheckConnected() override { return OpenPort(); }
    bool Ask(const QString&, const QString&) override { return true; }
    void Tell(const QString&, const QString& text) override { result = text; }
    void Log(const QString&) override {}
    void ReportProblem(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool ServiceMode() const override { return false; }
    bool WriteLayoutFile(const QString&) override { return true; }
    bool ReadBackRunning() const override { return document.ReadBackRunning(); }
    void HandleKeyLine(const QByteArray& line) override { ::HandleKeyLine(line); }

    // The lines a register sends before its read back, in order, for a client that needs no tool.
    QList<QByteArray> RegisterLines() const
    {
        QList<QByteArray> lines = {kSetupKysetCommand};
        for (int r = 1; r <= kKeyCount; ++r)
            lines << BuildKdataLine(r, document.Keys()[static_cast<size_t>(r - 1)]);
        lines << kKsaveCommand;
        for (int n = 1; n <= kTransmitEntryCount; ++n)
            lines << EntryFieldLines(document.Record(n)) << EntryStoreLine(n);
        return lines;
    }
};

struct RunFigures
{
    double seconds = 0;
    double cpuSeconds = 0;
    DeviceCounts counts;
    bool completed = false;
};

RunFigures Register(BenchView& view, DeviceProcess& devices, const QString& link, bool paced, bool verify = true)
{
    rs232c.PortName = link;
    rs232c.BaudRate = kPacedBaud;
    const DeviceCounts before = devices.Counts(paced);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    RegisterOptions options;
    options.verify = verify;
    const DeviceOutcome outcome = RegisterToDevice(view, view.document, options);
    RunFigures figures;
    figures.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    ClosePort();
    const DeviceCounts after = devices.Counts(paced);
    figures.counts = {after.lines - before.lines, after.bytesIn - before.bytesIn,
                      after.bytesOut - before.bytesOut};
    figures.completed = outcome == DeviceOutcome::Completed;
    return figures;
}

// Writes "Kload" and reads until "Kload:End" and its line end have come.
bool BareReadKeyTable(int fd)
{
    const QByteArray frame = QByteArray(kKloadCommand) + "\r\n";
    if (write(fd, frame.constData(), static_cast<size_t>(frame.size())) != frame.size())
        return false;
    QByteArray received;
    char buffer[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (!received.endsWith("Kload:End\r\n") && poll(&pfd, 1, 5000) == 1) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        received.append(buffer, n);
    }
    return received.endsWith("Kload:End\r\n");
}

// Writes one line and blocks until its ACK byte is back.
bool BareSendAcknowledged(int fd, const QByteArray& line)
{
    const QByteArray frame = line + "\r\n";
    if (write(fd, frame.constData(), static_cast<size_t>(frame.size())) != frame.size())
        return false;
    char byte = 0;
    pollfd pfd{fd, POLLIN, 0};
    while (byte != kAck && poll(&pfd, 1, 1000) == 1 && read(fd, &byte, 1) == 1) {
    }
    return byte == kAck;
}

// The floor of this machine and simulator: one thread that writes each line and blocks until its
// ACK byte is back, with no tool in between, then reads the key table back as the register does.
RunFigures BareRegister(const QList<QByteArray>& lines, DeviceProcess& devices, const QString& link)
{
    RunFigures figures;
    const int fd = open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return figures;
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    const DeviceCounts before = devices.Counts(true);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    figures.completed = true;
    for (const QByteArray& line : lines) {
        const QByteArray frame = line + "\r\n";
        if (write(fd, frame.constData(), static_cast<size_t>(frame.size())) != frame.size()) {
            figures.completed = false;
            break;
        }
        char byte = 0;
        pollfd pfd{fd, POLLIN, 0};
        while (byte != kAck && poll(&pfd, 1, 1000) == 1 && read(fd, &byte, 1) == 1) {
        }
        if (byte != kAck) {
            figures.completed = false;
            break;
        }
    }
    // The read back of the key table, and the closing line, as the register ends.
    figures.completed = figures.completed && BareReadKeyTable(fd) && BareSendAcknowledged(fd, kSetupExitCommand);
    figures.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    close(fd);
    const DeviceCounts after = devices.Counts(true);
    figures.counts = {after.lines - before.lines, after.bytesIn - before.bytesIn,
                      after.bytesOut - before.bytesOut};
    return figures;
}

// The same lines through the link alone (SendCommand and WaitReply), without the register sequence:
// separates the sequence's own cost from the link's.
RunFigures LinkRegister(const QList<QByteArray>& lines, DeviceProcess& devices, const QString& link)
{
    RunFigures figures;
    rs232c.PortName = link;
    if (!OpenPort())
        return figures;
    const DeviceCounts before = devices.Counts(true);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    figures.completed = true;
    for (const QByteArray& line : lines) {
        SendCommand(line);
        figures.completed = WaitReply(1000) && figures.completed;
    }
    figures.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    ClosePort();
    const DeviceCounts after = devices.Counts(true);
    figures.counts = {after.lines - before.lines, after.bytesIn - before.bytesIn,
                      after.bytesOut - before.bytesOut};
    return figures;
}

double WireSeconds(const DeviceCounts& counts)
{
    return static_cast<double>(counts.bytesIn + counts.bytesOut) * kBitsPerByte / kPacedBaud;
}

} // namespace

int main(int argc, char** argv)
{
    // The device process is started before anything here has a thread.
    QTemporaryDir tmp;
    const QString unpacedLink = tmp.filePath(QStringLiteral("dev-sim"));
    const QString pacedLink = tmp.filePath(QStringLiteral("dev-sim-paced"));
    DeviceProcess devices;
    if (!devices.Start(unpacedLink, pacedLink)) {
        std::fprintf(stderr, "the simulated devices did not start\n");
        return 1;
    }

    QCoreApplication app(argc, argv);
    rs232c = DefaultRs232c();
    deviceName = modelNames[2];
    BenchView view;
    SetReplyTarget(&view);

    const RunFigures fast = Register(view, devices, unpacedLink, false);
    std::printf("unpaced register: %s, %lld lines in %.3f s = %.0f lines per second; tool CPU %.3f s\n",
                fast.completed ? "completed" : "NOT completed", fast.counts.lines, fast.seconds,
                static_cast<double>(fast.counts.lines) / fast.seconds, fast.cpuSeconds);

    const RunFigures paced = Register(view, devices, pacedLink, true);
    const double wireSeconds = WireSeconds(paced.counts);
    std::printf("paced register at %d bit/s: %s, %lld lines, %lld bytes to the device, %lld bytes back\n",
                kPacedBaud, paced.completed ? "completed" : "NOT completed", paced.counts.lines,
                paced.counts.bytesIn, paced.counts.bytesOut);
    std::printf("  wall %.3f s, wire-time bound %.3f s: %.1f %% of wire speed (goal >= 98 %%)\n",
                paced.seconds, wireSeconds, 100.0 * wireSeconds / paced.seconds);
    std::printf("  tool CPU %.3f s = %.1f %% of one core during the paced register\n", paced.cpuSeconds,
                100.0 * paced.cpuSeconds / paced.seconds);

    const RunFigures unchecked = Register(view, devices, pacedLink, true, false);
    std::printf("  the read back of the key table after the register: %.3f s of it (%.1f %%); without it %.3f s\n",
                paced.seconds - unchecked.seconds, 100.0 * (paced.seconds - unchecked.seconds) / paced.seconds,
                unchecked.seconds);

    const RunFigures linkOnly = LinkRegister(view.RegisterLines(), devices, pacedLink);
    std::printf(
        "the same lines (no read back) through SendCommand and WaitReply alone: %s, wall %.3f s, %.1f %% of wire "
        "speed\n",
        linkOnly.completed ? "completed" : "NOT completed", linkOnly.seconds,
        100.0 * WireSeconds(linkOnly.counts) / linkOnly.seconds);
    const RunFigures bare = BareRegister(view.RegisterLines(), devices, pacedLink);
    std::printf(
        "the same lines and read back from a bare one-thread client, no tool: %s, wall %.3f s, %.1f %% of wire "
        "speed\n",
        bare.completed ? "completed" : "NOT completed", bare.seconds,
        100.0 * WireSeconds(bare.counts) / bare.seconds);
    std::printf("  the tool's own share of the time above the bound: %.0f microseconds per line\n",
                1e6 * ((paced.seconds - wireSeconds) - (bare.seconds - WireSeconds(bare.counts))) /
                    static_cast<double>(paced.counts.lines));
    std::printf("  the tool's time against the bare client's: %.2f\n", paced.seconds / bare.seconds);
    return fast.completed && paced.completed && unchecked.completed ? 0 : 1;
}
