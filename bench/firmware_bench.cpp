// Measures the firmware transfer: a HEX image of about 256 KiB of data (16-byte records, about
// 16,400 lines) sent by the update sequence to the simulated boot loader, first over an unpaced
// pseudo-terminal (lines per second), then over a line paced at 115200 bit/s, where the wall time is
// set against the time the bytes need on the wire (bytes x 10 / 115200, plus one byte time for each
// acknowledgement, during which the line carries nothing towards the device). Also the CPU time of
// the tool's two threads (the GUI thread that sends, the receive thread) during the transfer.
// Prints the figures; run it on an otherwise quiet machine. An argument sets the image size in KiB.

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "firmware/FirmwareDownload.h"
#include "config/DeviceModel.h"
#include "link/Link.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimLoader.h"

namespace {

constexpr int kBaud = 115200;
constexpr int kDefaultKiB = 256;
constexpr int kRecordBytes = 16;
constexpr double kBitsPerByte = 10.0;
constexpr int kRunWaitMs = 30 * 60 * 1000;

// CPU seconds of one thread of this process, from /proc (clock ticks).
double ThreadCpuSeconds(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t ThreadNamed(const QString& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll()).trimmed() == name)
            return tid.toInt();
    }
    return 0;
}

// The window's part, without a window: Yes to the question, the result noted, the transfer timed
// from the moment its progress bar would appear to the moment it would go away.
class BenchView : public FirmwareDownloadView
{
  public:
    bool CheckConnected() override { return OpenPort(); }
    bool Ask(const QString&, const QString&) override { return true; }
    void Tell(const QString&, const QString& text) override { result = text.section(QLatin1Char('\n'), 0, 0); }
    void EndMsgBox(int) override {}
    void PlayCue(const QString&) override {}
    int DownloadState() const override { return state; }
    void SetDownloadState(int s) override { state = s; }
    QString HexFilePath() const override { return path; }
    QString ResetWaitText() const override { return QStringLiteral("0"); }
    void ClearMainLog() override {}
    void SetButtonCaption(const QString&, bool) override {}
    void ShowErasing(bool) override {}
    void SetFileButtonEnabled(bool) override {}
    void ShowStatus(int, const QString&) override {}
    void ShowProgress(bool shown) override
    {
        if (shown) {
            recvThread = ThreadNamed(QStringLiteral("TRecvThread"));
            cpuAtStart = ToolCpu();
            clock.start();
        } else if (clock.isValid() && wallSeconds == 0) {
            // The transfer ends after the boot loader's quiet time that follows the end record.
            wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            cpuSeconds = ToolCpu() - cpuAtStart;
        }
    }
    void SetProgressMaximum(int) override {}
    void SetProgressPosition(int) override {}
    bool TerminalPaneVisible() const override { return false; }
    void AppendLog(const QString&) override {}
    void CloseWindow() override {}

    double ToolCpu() const
    {
        return ThreadCpuSeconds(getpid()) + (recvThread ? ThreadCpuSeconds(recvThread) : 0);
    }

    int state = 0;
    QString path;
    QString result;
    QElapsedTimer clock;
    pid_t recvThread = 0;
    double cpuAtStart = 0, wallSeconds = 0, cpuSeconds = 0;
};

struct Transfer
{
    QString result;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

Transfer RunTransfer(const QString& link, const QString& hexPath, int paceBaud)
{
    DeviceSimulator::Options options;
    options.linkPath = link;
    options.paceBaud = paceBaud;
    DeviceSimulator sim(options);
    SimLoader::Options loaderOptions;
    loaderOptions.restartMs = 0;
    loaderOptions.erasePageMs = 0;
    SimLoader loader(loaderOptions);
    loader.Attach(sim);
    if (!sim.Start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.ErrorString()));
        return {};
    }
    rs232c = DefaultRs232c();
    rs232c.PortName = link;
    rs232c.BaudRate = kBaud;
    if (!OpenPort()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(link));
        return {};
    }
    BenchView view;
    view.path = hexPath;
    FirmwareDownload download(view);
    FirmwareReplyTarget target(download);
    SetReplyTarget(&target);
    download.btnDownloadClick();
    QElapsedTimer guard;
    guard.start();
    while (view.result.isEmpty() && guard.elapsed() < kRunWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    SetReplyTarget(nullptr);
    ClosePort();
    sim.Stop();
    if (loader.Image().size() == 0)
        std::fprintf(stderr, "the loader received no image\n");
    return {view.result, view.wallSeconds, view.cpuSeconds};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int kib = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : kDefaultKiB;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    deviceName = modelNames[2];
    loaderName = kLoaderName;

    // The image is trimmed by whole records until its line count is a multiple of 150: the transfer
    // then ends with an acknowledgement wait, so its wall time covers every byte's time on the wire.
    int dataBytes = kib * 1024;
    QByteArray hex = SimFirmwareHex(dataBytes, kRecordBytes);
    while (CutHexLines(hex).size() % kAckInterval != 0 && dataBytes > kRecordBytes) {
        dataBytes -= kRecordBytes;
        hex = SimFirmwareHex(dataBytes, kRecordBytes);
    }
    const QString hexPath = dir.filePath(QStringLiteral("bench.Hex"));
    QFile file(hexPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(hex) != hex.size())
        return 1;
    file.close();
    const HexFilePreparation prepared = PrepareHexFile(hexPath);
    if (!prepared.ready())
        return 1;
    const qsizetype lines = prepared.file.lines.size();
    qsizetype wireBytes = 0;
    for (const HexLine& line : prepared.file.lines)
        wireBytes += line.text.size() + 2; // CR LF
    const qsizetype acks = lines / kAckInterval;
    std::printf("image: %d bytes of data, %lld HEX lines, %lld bytes on the wire, %lld acknowledgements\n",
                dataBytes, static_cast<long long>(lines), static_cast<long long>(wireBytes),
                static_cast<long long>(acks));

    const Transfer fast = RunTransfer(dir.filePath(QStringLiteral("fast")), hexPath, 0);
    std::printf(
        "unpaced pseudo-terminal: %s in %.3f s = %.0f lines per second; tool CPU %.3f s (%.0f %% of one "
        "core)\n",
        qPrintable(fast.result), fast.wallSeconds, static_cast<double>(lines) / fast.wallSeconds,
        fast.cpuSeconds, 100.0 * fast.cpuSeconds / fast.wallSeconds);

    const Transfer paced = RunTransfer(dir.filePath(QStringLiteral("paced")), hexPath, kBaud);
    const double bound = static_cast<double>(wireBytes + acks) * kBitsPerByte / kBaud;
    // The transfer includes the quiet time after the end record that confirms the loader took it.
    const double endWait = kEndQuietMs / 1000.0;
    std::printf(
        "paced at %d bit/s: %s in %.3f s (end wait %.1f s included); wire-time bound %.3f s = %.2f %% of wire "
        "speed (goal >= 98 %% without the end wait: %.2f %%); tool CPU %.3f s (%.1f %% of one core)\n",
        kBaud, qPrintable(paced.result), paced.wallSeconds, endWait, bound, 100.0 * bound / paced.wallSeconds,
        100.0 * bound / std::max(paced.wallSeconds - endWait, 1e-9), paced.cpuSeconds,
        100.0 * paced.cpuSeconds / paced.wallSeconds);
    return 0;
}
