// Measures vqx-cli as a program: its start-up ("vqx-cli --help" wall time), and a full register and
// a firmware update of about 256 KiB over a line paced at 115200 bit/s both ways, each set against
// the time its bytes need on the wire (bytes x 10 / 115200; for the update, as the firmware bench
// counts it: the HEX lines and one byte time per acknowledgement, over the transfer itself). The
// simulated device runs in this process on its own thread; vqx-cli runs as a child process. Prints
// the figures; run it on an otherwise quiet machine.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "base/AtomicFile.h"
#include "editor/KeyTable.h"
#include "editor/LayoutFile.h"
#include "editor/TableFile.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/HexFile.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"

namespace {

constexpr int kBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kStartRuns = 20;
constexpr int kImageKiB = 256;
constexpr int kRecordBytes = 16;
constexpr int kRunMs = 600000;

double Seconds(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// A run of vqx-cli with the time each JSON event line arrived, from the start of the process.
struct CliRun
{
    int exit = -1;
    double wallSeconds = 0;
    std::vector<std::pair<double, QJsonObject>> events;

    // When the first event with key == value arrived; -1 when none did.
    double TimeOf(const char* key, const QJsonValue& value) const
    {
        for (const auto& [at, event] : events) {
            if (event.value(QLatin1String(key)) == value)
                return at;
        }
        return -1;
    }
};

CliRun RunCli(const QStringList& args)
{
    CliRun run;
    QProcess process;
    QEventLoop loop;
    QElapsedTimer clock;
    QByteArray pending;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        const double at = Seconds(clock);
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            run.events.emplace_back(at, QJsonDocument::fromJson(pending.left(end)).object());
            pending.remove(0, end + 1);
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.start();
    process.start(QStringLiteral(VQX_CLI_PATH), args);
    if (!process.waitForStarted(kRunMs))
        return run;
    loop.exec();
    run.wallSeconds = Seconds(clock);
    run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

double MedianStartSeconds(double* fastest)
{
    std::vector<double> times;
    for (int i = 0; i < kStartRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(QStringLiteral(VQX_CLI_PATH), {QStringLiteral("--help")});
        process.waitForFinished(kRunMs);
        times.push_back(Seconds(clock));
    }
    std::sort(times.begin(), times.end());
    *fastest = times.front();
    return times[times.size() / 2];
}

// Every key step and every entry in use, with 16 pairs and 64 digits each: the longest register.
void WriteFullTable(const QString& tablePath, const QString& layoutPath)
{
    auto table = std::make_unique<TransmitTableData>();
    for (int n = 1; n <= kTransmitEntryCount; ++n) {
        TransmitEntry& e = table->records[static_cast<size_t>(n - 1)];
        e.Twc = n;
        e.Twb = 64;
        e.Twr = n % 1000;
        for (int k = 0; k < kTwpPairCount; ++k) {
            e.TwpFirst[static_cast<size_t>(k)] = 560 + k;
            e.TwpSecond[static_cast<size_t>(k)] = 1690 + n;
        }
        for (int j = 0; j < e.Twb; ++j)
            e.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>((n + j) % 16);
        table->cells[static_cast<size_t>(n - 1)] = {QStringLiteral("entry"), QStringLiteral("OK"),
                                                    QStringLiteral("38"), QStringLiteral("3")};
    }
    KeyTableData keys;
    keys.remKey = kKeyCount;
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c)
            keys.cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] =
                FormatKeyCell((r * kStepCount + c) % kTransmitEntryCount + 1, c, r % 100);
    }
    WriteFileAtomically(tablePath, FormatTableFile(*table));
    WriteFileAtomically(layoutPath, FormatLayoutFile(keys));
}

// A simulator on a line paced at kBaud both ways; attach installs its responder before it starts.
std::unique_ptr<DeviceSimulator> StartPacedSim(const QString& link,
                                               const std::function<void(DeviceSimulator&)>& attach)
{
    DeviceSimulator::Options options;
    options.linkPath = link;
    options.paceBaud = kBaud;
    auto sim = std::make_unique<DeviceSimulator>(options);
    attach(*sim);
    if (sim->Start())
        return sim;
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim->ErrorString()));
    return nullptr;
}

QStringList LinkArgs(const QString& link, const QString& settings)
{
    return {QStringLiteral("--port"),     link,     QStringLiteral("--baud"), QString::number(kBaud),
            QStringLiteral("--settings"), settings, QStringLiteral("--json")};
}

void MeasureRegister(const QTemporaryDir& dir, double startSeconds)
{
    const QString table = dir.filePath(QStringLiteral("bench.Csv"));
    WriteFullTable(table, dir.filePath(QStringLiteral("bench.VQX")));
    SimDevice device;
    const QString link = dir.filePath(QStringLiteral("dev-register"));
    const std::unique_ptr<DeviceSimulator> sim =
        StartPacedSim(link, [&](DeviceSimulator& s) { device.Attach(s); });
    if (!sim)
        return;
    const CliRun run = RunCli(QStringList{QStringLiteral("register"), table} +
                              LinkArgs(link, dir.filePath(QStringLiteral("none.ini"))));
    sim->WaitForLines(static_cast<int>(sim->ReceivedLines().size()) + 1, 200); // the closing "Setup:EXIT"
    const double bound =
        static_cast<double>(sim->ReceivedBytes().size() + device.AnswerBytes()) * kBitsPerByte / kBaud;
    std::printf("register at %d bit/s: exit %d, %lld lines; wall %.3f s, wire-time bound %.3f s\n", kBaud,
                run.exit, static_cast<long long>(sim->ReceivedLines().size()), run.wallSeconds, bound);
    std::printf(
        "  %.1f %% of wire speed for the whole program, %.1f %% without its start-up (goal >= 98 %%)\n",
        100.0 * bound / run.wallSeconds, 100.0 * bound / (run.wallSeconds - startSeconds));
    sim->Stop();
}

// The image, less whole records until its line count is a multiple of 150: the transfer then ends
// with an acknowledgement wait, so its time covers every byte's time on the wire.
QByteArray ImageEndingOnAnAck(int* dataBytes)
{
    for (int bytes = kImageKiB * 1024; bytes > kRecordBytes; bytes -= kRecordBytes) {
        QByteArray hex = SimFirmwareHex(bytes, kRecordBytes);
        if (CutHexLines(hex).size() % kAckInterval == 0) {
            *dataBytes = bytes;
            return hex;
        }
    }
    *dataBytes = kRecordBytes;
    return SimFirmwareHex(kRecordBytes, kRecordBytes);
}

void MeasureFlash(const QTemporaryDir& dir)
{
    int dataBytes = 0;
    const QByteArray hex = ImageEndingOnAnAck(&dataBytes);
    const QString path = dir.filePath(QStringLiteral("bench.hex"));
    WriteFileAtomically(path, hex);
    const HexFilePreparation prepared = PrepareHexFile(path);
    qsizetype wireBytes = 0;
    for (const HexLine& line : prepared.file.lines)
        wireBytes += line.text.size() + 2; // CR LF
    const qsizetype acks = prepared.file.lines.size() / kAckInterval;

    SimLoader loader(SimLoader::Options{.restartMs = 0, .erasePageMs = 0});
    const QString link = dir.filePath(QStringLiteral("dev-flash"));
    const std::unique_ptr<DeviceSimulator> sim =
        StartPacedSim(link, [&](DeviceSimulator& s) { loader.Attach(s); });
    if (!sim)
        return;
    const CliRun run = RunCli(QStringList{QStringLiteral("flash"), path} +
                              LinkArgs(link, dir.filePath(QStringLiteral("none.ini"))));
    const double sendingAt = run.TimeOf("state", static_cast<int>(kDownloadSending));
    const double resultAt = run.TimeOf("event", QStringLiteral("message"));
    const double transfer = resultAt - sendingAt;
    const double bound = static_cast<double>(wireBytes + acks) * kBitsPerByte / kBaud;
    std::printf("flash of %d bytes (%lld HEX lines) at %d bit/s: exit %d, image %s; program wall %.3f s\n",
                dataBytes, static_cast<long long>(prepared.file.lines.size()), kBaud, run.exit,
                loader.ImageComplete() ? "complete" : "NOT complete", run.wallSeconds);
    if (sendingAt >= 0 && resultAt > sendingAt)
        std::printf("  transfer %.3f s, wire-time bound %.3f s: %.2f %% of wire speed (goal >= 98 %%)\n",
                    transfer, bound, 100.0 * bound / transfer);
    std::printf("  whole program: %.1f %% of the bound (the start adds the boot loader's restart and the "
                "1 s before the transfer)\n",
                100.0 * bound / run.wallSeconds);
    sim->Stop();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    double fastest = 0;
    const double start = MedianStartSeconds(&fastest);
    std::printf("start-up: \"vqx-cli --help\" median %.1f ms, fastest %.1f ms over %d runs\n", 1e3 * start,
                1e3 * fastest, kStartRuns);
    MeasureRegister(dir, start);
    MeasureFlash(dir);
    return 0;
}
