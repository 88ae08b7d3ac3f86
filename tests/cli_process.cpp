// vqx-cli run as a process against the simulated device over a real pseudo-terminal: register and
// read back, the firmware update, refused files, a missing device, the JSON output, the exit status
// of each outcome, the stop signals, and what goes to stdout and stderr (the version, --quiet, the
// wire log of --verbose, progress on a terminal and off one). The bytes on the wire are checked on
// the simulator's side.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "base/AtomicFile.h"
#include "config/Version.h"
#include "editor/LayoutFile.h"
#include "editor/TableFile.h"
#include "link/SerialPort.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "support/CliProcess.h"
#include "support/SimHarness.h"
#include "support/TtySettings.h"

namespace {

constexpr int kLinesWaitMs = 20000;

class CliProcessTest : public SimFixture
{
  protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        loader_ = std::make_unique<SimLoader>(LoaderOptions());
        loader_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
    }

    static SimLoader::Options LoaderOptions()
    {
        SimLoader::Options options;
        options.restartMs = 20;
        options.erasePageMs = 1;
        return options;
    }

    // The arguments every run gets: the simulator's port, and a settings file that does not exist
    // (the tool's defaults), so that no settings file of the build folder leaks in.
    QStringList CommonArgs() const
    {
        return {QStringLiteral("--port"), SimLink(), QStringLiteral("--settings"),
                TempPath(QStringLiteral("none.ini"))};
    }

    void Start(QProcess& process, const QStringList& args) const { StartCli(process, CommonArgs() + args); }

    static CliRun Finish(QProcess& process) { return FinishCli(process); }

    CliRun Run(const QStringList& args, const QByteArray& input = {}) const
    {
        QProcess process;
        Start(process, args);
        process.write(input);
        process.closeWriteChannel();
        return Finish(process);
    }

    QString WriteFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = TempPath(name);
        EXPECT_TRUE(WriteFileAtomically(path, bytes));
        return path;
    }

    // Waits until the simulator's last received line is text (the process may end before the
    // simulator has taken its last bytes); ends as soon as it is there.
    bool WaitForLastLine(const QByteArray& text)
    {
        for (;;) {
            const QList<QByteArray> lines = Sim().ReceivedLines();
            if (!lines.isEmpty() && lines.last() == text)
                return true;
            if (!Sim().WaitForLines(static_cast<int>(lines.size()) + 1, kLinesWaitMs))
                return false;
        }
    }

    // As text, so that a difference shows line by line.
    static std::string ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // A table file with three used entries and its layout file beside it, with steps on a few keys.
    QString WriteTableAndLayout(const QString& stem) const
    {
        auto table = std::make_unique<TransmitTableData>();
        // The reader stops at the first entry without a Carry text: every entry has one.
        for (TransmitCells& cells : table->cells)
            cells.Carry = QStringLiteral("-");
        for (int n : {1, 12, 200}) {
            TransmitEntry& e = table->records[static_cast<size_t>(n - 1)];
            e.Twc = 38;
            e.Twb = 5;
            e.Twr = 2;
            e.TwpFirst[0] = 560;
            e.TwpSecond[0] = 1690;
            e.Twd[1] = 1;
            e.Twd[3] = 1;
            e.Twd[4] = 1;
            table->cells[static_cast<size_t>(n - 1)] = {QStringLiteral("entry"), QStringLiteral("OK"),
                                                        QStringLiteral("38"), QStringLiteral("3")};
        }
        KeyTableData keys;
        keys.remKey = 27;
        keys.cells[0][0] = QStringLiteral("001(F03:W01)");
        keys.cells[0][1] = QStringLiteral("012(F05:W15)");
        keys.cells[26][0] = QStringLiteral("200(F01:W02)");
        WriteFile(stem + QStringLiteral(".VQX"), FormatLayoutFile(keys));
        return WriteFile(stem + QStringLiteral(".Csv"), FormatTableFile(*table));
    }

    // Every line of the output as a JSON object; a failure for a line that is not one.
    static QList<QJsonObject> JsonLines(const QByteArray& out)
    {
        QList<QJsonObject> objects;
        for (const QByteArray& line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            EXPECT_TRUE(doc.isObject()) << line.constData() << ": " << qPrintable(error.errorString());
            objects << doc.object();
        }
        return objects;
    }

    // A run with stderr on a pseudo-terminal and stdout a pipe: err is what the terminal showed.
    CliRun RunWithTerminalStderr(const QStringList& args) const
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(terminal, 0);
        // Read while the program runs: a full terminal would hold it up. The read ends with EIO once
        // the last descriptor of the terminal side is closed.
        QByteArray shown;
        std::thread reader([master, &shown] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    shown.append(buffer, n);
                else if (n == 0 || errno != EINTR)
                    break;
            }
        });
        QProcess process;
        process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
        Start(process, args);
        process.closeWriteChannel();
        ::close(terminal);
        CliRun run = Finish(process);
        reader.join();
        ::close(master);
        run.err = shown;
        return run;
    }

    // The lines of text that start with mark, without it.
    static QList<QByteArray> MarkedLines(const QByteArray& text, const QByteArray& mark)
    {
        QList<QByteArray> lines;
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith(mark))
                lines << line.mid(mark.size());
        }
        return lines;
    }

    SimDevice device_;
    std::unique_ptr<SimLoader> loader_;
};

TEST_F(CliProcessTest, RegisterThenReadBackGivesTheSameLayoutFile)
{
    const QString table = WriteTableAndLayout(QStringLiteral("bench"));
    const std::string layout = ReadFile(TempPath(QStringLiteral("bench.VQX")));

    const CliRun registered = Run({QStringLiteral("register"), table});
    ASSERT_EQ(registered.exit, 0) << registered.err.constData();
    ASSERT_TRUE(WaitForLastLine("Setup:EXIT"));
    const QList<QByteArray> lines = Sim().ReceivedLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "V") << "the device is asked who it is before anything is written";
    EXPECT_EQ(lines[1], "Setup:KYSET");
    EXPECT_EQ(lines.count("Ksave"), 1);
    EXPECT_EQ(device_.KeyRow(1), "Kdata:01,001(03:01),012(05:15),---(--:--),---(--:--),---(--:--),"
                                 "---(--:--),---(--:--),---(--:--)");
    for (int n : {1, 12, 200})
        EXPECT_TRUE(device_.Entry(n).has_value()) << n;
    EXPECT_FALSE(device_.Entry(2).has_value());

    const QString out = TempPath(QStringLiteral("read.VQX"));
    const CliRun read =
        Run({QStringLiteral("read-back"), out, QStringLiteral("--keys"), QStringLiteral("27")});
    ASSERT_EQ(read.exit, 0) << read.err.constData();
    EXPECT_EQ(ReadFile(out), layout);
    // The register wrote the key table beside the table file, unchanged.
    EXPECT_EQ(ReadFile(TempPath(QStringLiteral("bench.VQX"))), layout);
}

TEST_F(CliProcessTest, FlashPutsTheFileIntoTheDevice)
{
    const QByteArray hex = SimFirmwareHex(400 * 16);
    const QString path = WriteFile(QStringLiteral("fw.hex"), hex);

    const CliRun run = Run({QStringLiteral("flash"), path});
    ASSERT_EQ(run.exit, 0) << run.err.constData();
    // The program may end before the simulator has taken its last lines: "Reset", then "V" to see
    // the device back.
    ASSERT_TRUE(WaitForLastLine("V"));
    EXPECT_TRUE(Sim().ReceivedLines().contains("Reset"));
    EXPECT_TRUE(loader_->ImageComplete());
    QList<QByteArray> records;
    for (const QByteArray& line : hex.split('\n')) {
        if (!line.trimmed().isEmpty())
            records << line.trimmed();
    }
    EXPECT_TRUE(loader_->Image() == records) << loader_->Image().size() << " records of " << records.size();
}

TEST_F(CliProcessTest, CorruptHexIsRefusedBeforeAnythingIsSent)
{
    QByteArray hex = SimFirmwareHex(40 * 16);
    const qsizetype at = hex.indexOf("\r\n:10") + 12; // a data digit of the first data record
    hex[at] = hex[at] == '0' ? '1' : '0';
    const QString path = WriteFile(QStringLiteral("bad.hex"), hex);

    const CliRun run = Run({QStringLiteral("flash"), path});
    EXPECT_EQ(run.exit, 2);
    EXPECT_TRUE(run.err.contains("Line 2")) << run.err.constData();
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty());
    EXPECT_EQ(loader_->LoaderStarts(), 0);
}

TEST_F(CliProcessTest, NoDeviceEndsWithStatus3AndSaysWhy)
{
    const QString table = WriteTableAndLayout(QStringLiteral("t"));
    const QString hex = WriteFile(QStringLiteral("fw.hex"), SimFirmwareHex(16));
    const QString missing = TempPath(QStringLiteral("no-such-port"));
    const QList<QStringList> commands = {
        {QStringLiteral("info")},
        {QStringLiteral("register"), table},
        {QStringLiteral("read-back"), TempPath(QStringLiteral("out.VQX"))},
        {QStringLiteral("flash"), hex},
        {QStringLiteral("send"), QStringLiteral("Ver")},
    };
    for (const QStringList& command : commands) {
        // The later --port wins over the simulator's.
        const CliRun run = Run(command + QStringList{QStringLiteral("--port"), missing});
        EXPECT_EQ(run.exit, 3) << qPrintable(command.join(' '));
        EXPECT_TRUE(run.err.contains("is not connected")) << run.err.constData();
        EXPECT_TRUE(run.err.contains("does not exist")) << run.err.constData();
    }
    EXPECT_FALSE(QFile::exists(TempPath(QStringLiteral("out.VQX"))));
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty());
}

// Every command's JSON output: one object per line, each with "format": 1, events first and the
// result last; the result of a run that exits 0 has no "error", and word fields carry words.
TEST_F(CliProcessTest, JsonOutputIsOneObjectPerLineEndingWithTheResult)
{
    const QString table = WriteTableAndLayout(QStringLiteral("j"));
    const QString hex = WriteFile(QStringLiteral("fw.hex"), SimFirmwareHex(40 * 16));
    struct Case
    {
        QStringList args;
        const char* expectedEvent; // an event the run shows; nullptr: none in particular
        const char* resultField;   // a field of the command's own in the result
    };
    const QList<Case> cases = {
        {{QStringLiteral("ports")}, "port", "answered"},
        {{QStringLiteral("info")}, "identification", "line"},
        {{QStringLiteral("register"), table}, "progress", "layout"},
        {{QStringLiteral("read-back"), TempPath(QStringLiteral("back.VQX"))}, "progress", "keys"},
        {{QStringLiteral("fire"), QStringLiteral("12"), QStringLiteral("--table"), table}, nullptr, "entry"},
        {{QStringLiteral("fire-key"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("--layout"),
          TempPath(QStringLiteral("j.VQX"))},
         nullptr,
         "entry"},
        {{QStringLiteral("flash"), hex}, "state", "path"},
        {{QStringLiteral("send"), QStringLiteral("Ver")}, "reply", "unanswered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.first().toStdString());
        const CliRun run = Run(c.args + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(run.exit, 0) << run.err.constData();
        const QList<QJsonObject> objects = JsonLines(run.out);
        ASSERT_FALSE(objects.isEmpty());
        for (const QJsonObject& object : objects)
            EXPECT_EQ(object.value(QStringLiteral("format")).toInt(), 1);
        const QJsonObject& last = objects.last();
        EXPECT_EQ(last.value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
        EXPECT_EQ(last.value(QStringLiteral("exit")).toInt(-1), 0);
        EXPECT_FALSE(last.contains(QStringLiteral("error")));
        EXPECT_TRUE(last.contains(QLatin1String(c.resultField))) << c.resultField;
        for (qsizetype i = 0; i + 1 < objects.size(); ++i) {
            EXPECT_TRUE(objects[i].contains(QStringLiteral("event")));
            EXPECT_FALSE(objects[i].contains(QStringLiteral("caption"))) << "a window's caption";
            if (objects[i].value(QStringLiteral("event")) == QStringLiteral("message")) {
                const QString level = objects[i].value(QStringLiteral("level")).toString();
                EXPECT_TRUE(level == QLatin1String("info") || level == QLatin1String("warning"))
                    << qPrintable(level);
            }
        }
        if (c.expectedEvent) {
            const bool seen = std::any_of(objects.begin(), objects.end(), [&](const QJsonObject& o) {
                return o.value(QStringLiteral("event")).toString() == QLatin1String(c.expectedEvent);
            });
            EXPECT_TRUE(seen) << c.expectedEvent;
        }
        // The firmware update's states are words.
        if (c.args.first() == QLatin1String("flash")) {
            QStringList states;
            for (const QJsonObject& object : objects) {
                if (object.value(QStringLiteral("event")) == QStringLiteral("state"))
                    states << object.value(QStringLiteral("state")).toString();
            }
            EXPECT_EQ(states, QStringList({QStringLiteral("waiting-for-loader"), QStringLiteral("transfer"),
                                           QStringLiteral("idle")}));
        }
    }
    EXPECT_EQ(device_.Fired().last(), "Twt:012,005");
}

// A failing run's result carries "error" with the reason, also for a bad command line.
TEST_F(CliProcessTest, JsonResultOfAFailedRunSaysWhy)
{
    const struct
    {
        const char* name;
        QStringList args;
        bool silent;
        int exit;
        const char* result;
        const char* error;
    } cases[] = {
        {"no answer",
         {QStringLiteral("send"), QStringLiteral("Ver"), QStringLiteral("--reply-wait"),
          QStringLiteral("100")},
         true,
         1,
         "unanswered",
         "no acknowledgement and no reply for \"Ver\" within 100 ms"},
        {"no port",
         {QStringLiteral("info"), QStringLiteral("--port"), TempPath(QStringLiteral("none"))},
         false,
         3,
         "no-device",
         "is not connected"},
        {"bad command line",
         {QStringLiteral("info"), QStringLiteral("--baud"), QStringLiteral("fast")},
         false,
         2,
         "usage",
         "--baud: \"fast\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().SetSilent(c.silent);
        const CliRun run = Run(c.args + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(run.exit, c.exit) << run.err.constData();
        const QList<QJsonObject> objects = JsonLines(run.out);
        ASSERT_FALSE(objects.isEmpty());
        for (const QJsonObject& object : objects)
            EXPECT_EQ(object.value(QStringLiteral("format")).toInt(), 1);
        EXPECT_EQ(objects.last().value(QStringLiteral("result")).toString(), QLatin1String(c.result));
        EXPECT_EQ(objects.last().value(QStringLiteral("exit")).toInt(), c.exit);
        EXPECT_TRUE(objects.last().value(QStringLiteral("error")).toString().contains(QLatin1String(c.error)))
            << qPrintable(objects.last().value(QStringLiteral("error")).toString());
        // stderr says it too, in plain words.
        EXPECT_TRUE(run.err.contains(c.error)) << run.err.constData();
    }
    Sim().SetSilent(false);
}

TEST_F(CliProcessTest, VersionPrintsBothVersionsAndOpensNoPort)
{
    const QByteArray expected =
        QByteArray("vqx-cli ") + DesignedVersion() + " (package " + PackageVersion() + ")\n";
    for (const QStringList& args :
         {QStringList{QStringLiteral("--version")}, QStringList{QStringLiteral("-V")},
          QStringList{QStringLiteral("register"), QStringLiteral("t.Csv"), QStringLiteral("-V")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun run = Run(args);
        EXPECT_EQ(run.exit, 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, QByteArray());
    }
    // Without a port and a settings file too.
    QProcess process;
    StartCli(process, {QStringLiteral("-V")});
    const CliRun bare = FinishCli(process);
    EXPECT_EQ(bare.exit, 0);
    EXPECT_EQ(bare.out, expected);
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty()) << "no port was opened";
}

// Redirected, stderr gets nothing but errors and stdout nothing but the result, whatever the
// command shows on a terminal; on a terminal stderr shows the bar and the step lines, unless -q.
TEST_F(CliProcessTest, ProgressGoesToATerminalStderrOnly)
{
    const QString table = WriteTableAndLayout(QStringLiteral("p"));
    const QString hex = WriteFile(QStringLiteral("fw.hex"), SimFirmwareHex(400 * 16));
    const QString back = TempPath(QStringLiteral("back.VQX"));
    const struct
    {
        QStringList args;
        QByteArray result;   // stdout, exactly
        QByteArray progress; // the last progress the terminal shows
        QByteArray step;     // a step line the terminal shows; empty: none
        QByteArray proved;   // the first line of stdout, what a register proved; empty: none
    } cases[] = {
        {{QStringLiteral("register"), table},
         "completed: 登録完了\n",
         "100 % entry 200",
         "written: " + TempPath(QStringLiteral("p.VQX")).toUtf8(),
         "Register completed: the key table read back and equal, key by key; "},
        {{QStringLiteral("read-back"), back}, "completed: 読込完了\n", "100 % key lines", "", ""},
        {{QStringLiteral("flash"), hex},
         "completed: Completed: the device runs V-QX-HV55 Ver.1.00\n",
         "] ",
         "sending the file",
         ""},
    };
    // stdout: what was proven (a register), then the result.
    const auto expectOut = [](const QByteArray& out, const auto& c) {
        EXPECT_TRUE(out.endsWith(c.result)) << out.constData();
        EXPECT_TRUE(out.startsWith(c.proved)) << out.constData();
        EXPECT_EQ(out.count('\n'), c.proved.isEmpty() ? 1 : 2) << out.constData();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.first().toStdString());
        const CliRun piped = Run(c.args);
        EXPECT_EQ(piped.exit, 0) << piped.err.constData();
        expectOut(piped.out, c);
        EXPECT_EQ(piped.err, QByteArray()) << "no progress off a terminal";

        const CliRun shown = RunWithTerminalStderr(c.args);
        EXPECT_EQ(shown.exit, 0) << shown.err.constData();
        expectOut(shown.out, c);
        EXPECT_TRUE(shown.err.contains("\r\033[K[#")) << shown.err.constData();
        EXPECT_TRUE(shown.err.contains(c.progress)) << shown.err.constData();
        EXPECT_TRUE(shown.err.contains(c.step)) << shown.err.constData();
        EXPECT_FALSE(shown.err.contains("vqx-cli:")) << "no error";

        const CliRun quiet = RunWithTerminalStderr(c.args + QStringList{QStringLiteral("-q")});
        EXPECT_EQ(quiet.exit, 0);
        expectOut(quiet.out, c);
        EXPECT_EQ(quiet.err, QByteArray()) << "-q: nothing but errors";
    }
}

// -q leaves the result and the errors: no JSON events but the data, and a failure still says why.
TEST_F(CliProcessTest, QuietKeepsTheResultAndTheErrors)
{
    const QString table = WriteTableAndLayout(QStringLiteral("q"));
    const CliRun registered =
        Run({QStringLiteral("register"), table, QStringLiteral("--json"), QStringLiteral("-q")});
    EXPECT_EQ(registered.exit, 0) << registered.err.constData();
    const QList<QJsonObject> objects = JsonLines(registered.out);
    ASSERT_EQ(objects.size(), 2) << registered.out.constData();
    EXPECT_EQ(objects[0].value(QStringLiteral("event")).toString(), QStringLiteral("proved"))
        << "what was proven is part of the result";
    EXPECT_EQ(objects[1].value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
    EXPECT_TRUE(objects[1].value(QStringLiteral("verified")).toBool());

    const CliRun replies = Run(
        {QStringLiteral("send"), QStringLiteral("Ver"), QStringLiteral("--json"), QStringLiteral("--quiet")});
    EXPECT_EQ(replies.exit, 0) << replies.err.constData();
    QStringList kinds;
    for (const QJsonObject& object : JsonLines(replies.out))
        kinds << object.value(QStringLiteral("event")).toString();
    EXPECT_EQ(kinds, QStringList({QStringLiteral("reply"), QString()}))
        << "the reply is data; \"sent\" is a step";

    Sim().SetSilent(true);
    const CliRun failed = Run({QStringLiteral("send"), QStringLiteral("Ver"), QStringLiteral("--reply-wait"),
                               QStringLiteral("100"), QStringLiteral("-q")});
    Sim().SetSilent(false);
    EXPECT_EQ(failed.exit, 1);
    EXPECT_TRUE(failed.err.startsWith("vqx-cli: no acknowledgement and no reply")) << failed.err.constData();
    EXPECT_EQ(failed.out, "unanswered: 0 reply line(s)\n");
}

// -v: every line on the wire, both ways, on stderr; the lines marked as sent are exactly those the
// device received.
TEST_F(CliProcessTest, VerboseShowsEveryLineOnTheWire)
{
    const QString table = WriteTableAndLayout(QStringLiteral("v"));
    const QString hex = WriteFile(QStringLiteral("fw.hex"), SimFirmwareHex(200 * 16));
    const struct
    {
        QStringList args;
        QByteArray lastSent;
        QList<QByteArray> received; // lines that must be among those shown as received
    } cases[] = {
        {{QStringLiteral("register"), table}, "Setup:EXIT", {"<ACK>", "V-QX-HV55 Ver.1.00"}},
        {{QStringLiteral("read-back"), TempPath(QStringLiteral("back.VQX"))},
         "Setup:EXIT",
         {"<ACK>",
          "Kdata:01,001(03:01),012(05:15),---(--:--),---(--:--),---(--:--),---(--:--),---(--:--),---(--:--)",
          "Kload:End"}},
        {{QStringLiteral("flash"), hex}, "V", {"Please send [.hex] file", "V-QX-HV55 Ver.1.00"}},
        {{QStringLiteral("send"), QStringLiteral("Ver")}, "Ver", {"<ACK>", "V-QX-HV55 Ver.1.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.first().toStdString());
        Sim().ClearReceived();
        const CliRun run = Run(c.args + QStringList{QStringLiteral("-v")});
        EXPECT_EQ(run.exit, 0) << run.err.constData();
        ASSERT_TRUE(WaitForLastLine(c.lastSent));
        EXPECT_EQ(MarkedLines(run.err, "> "), Sim().ReceivedLines());
        const QList<QByteArray> received = MarkedLines(run.err, "< ");
        for (const QByteArray& line : c.received)
            EXPECT_TRUE(received.contains(line)) << line.constData();
        // stdout is as without -v: the wire stays on stderr.
        EXPECT_FALSE(run.out.contains("> ")) << run.out.constData();
    }
}

TEST_F(CliProcessTest, FireKeyFiresTheEntryTheNamedStepNames)
{
    // Key 1 step 1 names entry 12 here: the first cell, current from the start, must not fire
    // whatever entry happens to be selected before.
    KeyTableData keys;
    keys.cells[0][0] = QStringLiteral("012(F05:W15)");
    keys.cells[0][1] = QStringLiteral("001(F03:W01)");
    keys.cells[26][0] = QStringLiteral("200(F01:W02)");
    const QString layout = WriteFile(QStringLiteral("k.VQX"), FormatLayoutFile(keys));
    const struct
    {
        const char* key;
        const char* step;
        QByteArray fired;
    } cases[] = {{"1", "1", "Twt:012,005"}, {"1", "2", "Twt:001,003"}, {"27", "1", "Twt:200,001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fired.constData());
        const CliRun run = Run({QStringLiteral("fire-key"), QLatin1String(c.key), QLatin1String(c.step),
                                QStringLiteral("--layout"), layout});
        EXPECT_EQ(run.exit, 0) << run.err.constData();
        EXPECT_EQ(device_.Fired().last(), c.fired);
    }
}

TEST_F(CliProcessTest, WithConfirmTheAnswerNoSendsNothing)
{
    const QString table = WriteTableAndLayout(QStringLiteral("c"));
    const CliRun run = Run({QStringLiteral("register"), table, QStringLiteral("--confirm")}, "n\n");
    EXPECT_EQ(run.exit, 1);
    EXPECT_TRUE(run.err.contains("登録を開始します。")) << run.err.constData();
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{"V"}) << "only the identification request went out";
}

// Exit 0 only for what the device took: each case runs one command against a device that lets it
// down, or with input that cannot go to the device as it is, and checks the exit status, what stderr
// names, the lines on the wire and what the device holds afterwards.
TEST_F(CliProcessTest, ExitStatusFollowsWhatTheDeviceTook)
{
    const QString table = WriteTableAndLayout(QStringLiteral("t"));
    const std::string layoutBefore = ReadFile(TempPath(QStringLiteral("t.VQX")));
    KeyTableData odd;
    odd.cells[4][0] = QStringLiteral("250(F01:W01)");
    odd.cells[5][0] = QStringLiteral("001(F100:W01)");
    const QString oddLayout = WriteFile(QStringLiteral("odd.VQX"), FormatLayoutFile(odd));
    const QString readOut = TempPath(QStringLiteral("read.VQX"));
    const QList<QByteArray> nothing;

    struct Case
    {
        const char* name;
        QStringList args;
        std::function<void()> arm; // makes the device misbehave
        int exit;
        const char* said;          // on stderr
        std::function<void(const QList<QByteArray>& wire)> check;
    };
    const std::vector<Case> cases = {
        {"register: a key row not acknowledged",
         {QStringLiteral("register"), table},
         [&] {
             device_.AddFault({SimFault::Kind::DropAck, "Kdata:05", 0});
         },
         1,
         "key row 5 (\"Kdata:05,",
         [&](const QList<QByteArray>& wire) {
             EXPECT_FALSE(wire.contains("Ksave"));
             EXPECT_FALSE(wire.contains(QByteArray("Kdata:06,")));
             EXPECT_EQ(wire.last(), "Setup:EXIT");
         }},
        {"register: an entry line not acknowledged",
         {QStringLiteral("register"), table},
         [&] {
             device_.AddFault({SimFault::Kind::DropAck, "Twd:", 0});
         },
         1,
         "entry 1 (\"Twd:",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire.last(), "Setup:EXIT"); }},
        {"register into another model",
         {QStringLiteral("register"), table, QStringLiteral("--model"), QStringLiteral("V-QX-PLNW")},
         nullptr,
         3,
         "answers as V-QX-HV55, not as V-QX-PLNW",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, QList<QByteArray>{"V"}); }},
        {"read back with a key line lost",
         {QStringLiteral("read-back"), readOut},
         [&] {
             device_.AddFault({SimFault::Kind::LoseLine, "Kdata:08", 0});
         },
         1,
         "no line came for key 8",
         [&](const QList<QByteArray>&) { EXPECT_FALSE(QFile::exists(readOut)); }},
        {"fire into a silent device",
         {QStringLiteral("fire"), QStringLiteral("12"), QStringLiteral("--table"), table},
         [&] { Sim().SetSilent(true); },
         1,
         "nothing was fired",
         [&](const QList<QByteArray>& wire) {
             ASSERT_EQ(wire.size(), 1) << "stopped at the first field line";
             EXPECT_TRUE(wire[0].startsWith("Twc:"));
         }},
        {"fire-key on a step naming entry 250",
         {QStringLiteral("fire-key"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("--layout"),
          oddLayout},
         nullptr,
         2,
         "names no transmit entry 1 to 200",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, nothing); }},
        {"fire-key on a step with F 100",
         {QStringLiteral("fire-key"), QStringLiteral("6"), QStringLiteral("1"), QStringLiteral("--layout"),
          oddLayout},
         nullptr,
         2,
         "\"001(F100:W01)\"",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, nothing); }},
        {"fire-key into a silent device",
         {QStringLiteral("fire-key"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("--layout"),
          TempPath(QStringLiteral("t.VQX"))},
         [&] { Sim().SetSilent(true); },
         1,
         "the fire command (\"Twt:001,003\") was not acknowledged",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, QList<QByteArray>{"Twt:001,003"}); }},
        {"send with an empty text among others",
         {QStringLiteral("send"), QStringLiteral("Ver"), QString(), QStringLiteral("RFini")},
         nullptr,
         2,
         "an empty TEXT",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, nothing); }},
        {"send into a silent device",
         {QStringLiteral("send"), QStringLiteral("Ver"), QStringLiteral("--reply-wait"),
          QStringLiteral("100")},
         [&] { Sim().SetSilent(true); },
         1,
         "no acknowledgement and no reply for \"Ver\" within 100 ms",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, QList<QByteArray>{"Ver"}); }},
        {"send with the reply time under its old name",
         {QStringLiteral("send"), QStringLiteral("Ver"), QStringLiteral("--quiet"), QStringLiteral("100")},
         nullptr,
         2,
         "--quiet takes no value; the time that ends the replies is --reply-wait MS",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, nothing); }},
        {"quiet and verbose at once",
         {QStringLiteral("info"), QStringLiteral("-q"), QStringLiteral("-v")},
         nullptr,
         2,
         "--quiet and --verbose cannot be used together",
         [&](const QList<QByteArray>& wire) { EXPECT_EQ(wire, nothing); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().SetSilent(false);
        device_.ClearFaults();
        Sim().ClearReceived();
        if (c.arm)
            c.arm();

        const CliRun run = Run(c.args);

        EXPECT_EQ(run.exit, c.exit) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.constData();
        if (c.check) {
            // The program may end before the simulator has taken its last line.
            if (c.exit == 1 && c.args.first() == QLatin1String("register")) {
                EXPECT_TRUE(WaitForLastLine("Setup:EXIT"));
            }
            c.check(Sim().ReceivedLines());
        }
        // No failed register rewrites the layout file beside the table.
        EXPECT_EQ(ReadFile(TempPath(QStringLiteral("t.VQX"))), layoutBefore);
    }
    Sim().SetSilent(false);
}

// The JSON result says what a register proved: the key table read back and equal, or not read back
// (--no-verify), or found different, with what the device holds.
TEST_F(CliProcessTest, RegisterSaysWhetherTheKeyTableWasVerified)
{
    const QString table = WriteTableAndLayout(QStringLiteral("v"));
    const struct
    {
        const char* name;
        QStringList extra;
        QList<QByteArray> faults;
        int exit;
        bool verified;
        bool kloadSent;
        const char* said; // on stderr; empty: nothing
    } cases[] = {
        {"read back and equal", {}, {}, 0, true, true, ""},
        {"not read back", {QStringLiteral("--no-verify")}, {}, 0, false, false, ""},
        // The doubled ACK of key row 4 is taken for the refused row 5: only the read back finds it.
        {"a refused key row found by the read back", {}, {"double-ack:30:Kdata:26", "silent:Kdata:27"}, 1, false,
         true, "key 27 reads back as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device_.ClearFaults();
        Sim().ClearReceived();
        const QByteArray oldRow27 = "Kdata:27,199(09:09)" + QByteArray(",---(--:--)").repeated(7);
        ASSERT_TRUE(device_.SetKeyRow(oldRow27));
        for (const QByteArray& spec : c.faults)
            device_.AddFault(*ParseSimFault(spec));

        const CliRun run = Run(QStringList{QStringLiteral("register"), table, QStringLiteral("--json")} + c.extra);

        EXPECT_EQ(run.exit, c.exit) << run.err.constData();
        const QList<QJsonObject> objects = JsonLines(run.out);
        ASSERT_FALSE(objects.isEmpty());
        EXPECT_EQ(objects.last().value(QStringLiteral("verified")).toBool(), c.verified);
        EXPECT_TRUE(objects.last().value(QStringLiteral("key_table_saved")).toBool());
        EXPECT_EQ(Sim().ReceivedLines().contains("Kload"), c.kloadSent);
        if (QByteArray(c.said).isEmpty()) {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
        } else {
            EXPECT_TRUE(run.err.contains(c.said)) << run.err.constData();
            EXPECT_TRUE(run.err.contains("acknowledged by \"Ksave\", but it is not confirmed")) << run.err.constData();
            EXPECT_EQ(device_.KeyRow(27), oldRow27) << "the device kept its old row 27";
        }
    }
}

TEST_F(CliProcessTest, RegisterWithAnotherLayoutFileWritesNoLayoutFile)
{
    const QString table = WriteTableAndLayout(QStringLiteral("t"));
    const std::string own = ReadFile(TempPath(QStringLiteral("t.VQX")));
    KeyTableData other;
    other.cells[2][0] = QStringLiteral("012(F02:W03)");
    const QString otherLayout = WriteFile(QStringLiteral("other.VQX"), FormatLayoutFile(other));

    const CliRun run =
        Run({QStringLiteral("register"), table, QStringLiteral("--layout"), otherLayout, QStringLiteral("--json")});

    ASSERT_EQ(run.exit, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("\"layout-not-written\"")) << run.out.constData();
    EXPECT_EQ(ReadFile(TempPath(QStringLiteral("t.VQX"))), own) << "the table's own layout file is left alone";
    ASSERT_TRUE(WaitForLastLine("Setup:EXIT"));
    EXPECT_EQ(device_.KeyRow(3), "Kdata:03,012(02:03)" + QByteArray(",---(--:--)").repeated(7));
}

// Ctrl+C in the middle of a paced transfer: the command ends the way the window's cancel does, and
// the port can be opened again at once.
class CliInterruptTest : public CliProcessTest
{
  protected:
    // Sends the signals once the simulator has received count lines.
    CliRun InterruptAfter(const QStringList& args, int count, const QList<int>& stopSignals = {SIGINT})
    {
        QProcess process;
        Start(process, args);
        EXPECT_TRUE(Sim().WaitForLines(count, kLinesWaitMs));
        for (const int signal : stopSignals)
            ::kill(static_cast<pid_t>(process.processId()), signal);
        return Finish(process);
    }

    void ExpectPortFree()
    {
        SerialPort port;
        QString error;
        EXPECT_TRUE(port.Open(SimLink(), &error)) << qPrintable(error);
    }
};

// Every stop signal ends a register by its own rules ("Setup:EXIT", no "Ksave") with the signal's
// exit status; a second signal ends it at once. Either way the port's settings are put back.
TEST_F(CliInterruptTest, StopSignalsEndARegisterAndPutThePortBack)
{
    struct Case
    {
        const char* name;
        QList<int> stopSignals;
        int exit;
        bool clean; // "Setup:EXIT" was sent
    };
    const std::vector<Case> cases = {
        {"Ctrl+C", {SIGINT}, 130, true},
        {"SIGTERM", {SIGTERM}, 143, true},
        {"SIGHUP", {SIGHUP}, 129, true},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, 143, false},
    };
    Sim().SetPaceBaud(9600);
    const QString table = WriteTableAndLayout(QStringLiteral("r"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearReceived();
        const TtyDescriptor tty(Sim().SlavePath());
        ASSERT_TRUE(tty.IsOpen());
        ASSERT_TRUE(WriteTtySettings(tty.Fd(), TtySettings::Cooked()));
        const std::optional<TtySettings> before = ReadTtySettings(tty.Fd());
        ASSERT_TRUE(before);

        const CliRun run = InterruptAfter({QStringLiteral("register"), table}, 10, c.stopSignals);

        EXPECT_EQ(run.exit, c.exit) << run.err.constData();
        if (c.clean) {
            EXPECT_TRUE(WaitForLastLine("Setup:EXIT"));
            EXPECT_TRUE(run.out.contains("interrupted")) << run.out.constData();
        }
        EXPECT_EQ(Sim().ReceivedLines().count("Ksave"), 0);
        EXPECT_EQ(ReadTtySettings(tty.Fd()), before) << "the port's settings are put back";
        ExpectPortFree();
    }
}

TEST_F(CliInterruptTest, CtrlCEndsATestFireAtOnce)
{
    Sim().SetSilent(true); // every field line would wait out its second
    const QString table = WriteTableAndLayout(QStringLiteral("f"));

    const CliRun run = InterruptAfter({QStringLiteral("fire"), QStringLiteral("12"), QStringLiteral("--table"), table}, 1);

    EXPECT_EQ(run.exit, 130) << run.err.constData();
    EXPECT_FALSE(Sim().ReceivedLines().contains("Twf:012")) << "nothing is fired after Ctrl+C";
    Sim().SetSilent(false);
    ExpectPortFree();
}

// A reader that went away (`vqx-cli ... | head`): the run stops as on Ctrl+C instead of dying of
// SIGPIPE, and no further command goes out.
TEST_F(CliInterruptTest, AClosedOutputStopsTheRun)
{
    // Standard output is a pipe nobody reads from: its read end is closed before the program starts.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const int writeEnd = fds[1];
    QProcess process;
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    Start(process, {QStringLiteral("send"), QStringLiteral("Ver"), QStringLiteral("Ver"), QStringLiteral("Ver"),
                    QStringLiteral("--json")});
    ::close(writeEnd);
    EXPECT_TRUE(process.waitForFinished(kCliRunMs));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "not killed by SIGPIPE";
    EXPECT_EQ(process.exitCode(), 141) << process.readAllStandardError().constData();
    // The program may end before the simulator has taken its line.
    EXPECT_TRUE(WaitForLastLine("Ver"));
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{"Ver"});
    ExpectPortFree();
}

// Ctrl+C during a flash: before the start's "Reset" the update stops there and the device goes on
// running its firmware; after it the device has left its firmware, so the update goes on to its end
// (and says so), and only a second Ctrl+C ends it at once, saying how to recover.
TEST_F(CliInterruptTest, CtrlCDuringAFlash)
{
    // Paced so that a signal lands in the middle of the transfer, which still ends within seconds.
    Sim().SetPaceBaud(38400);
    const QByteArray hex = SimFirmwareHex(600 * 16);
    const QString path = WriteFile(QStringLiteral("fw.hex"), hex);
    struct Case
    {
        const char* name;
        int after;                   // lines the device has received when the signals go
        QList<int> stopSignals;
        int exit;
        const char* said;            // on stderr
        bool complete;               // the whole image was stored
        bool inLoader;               // the device is left in its boot loader
    };
    // The lines: "V", "DNL:0011", "Ver", "Reset", "ErasePage:", "Download Ready ?", "AckLno:", then
    // the HEX lines.
    const std::vector<Case> cases = {
        {"before Reset", 2, {SIGINT}, 130, "", false, false},
        {"during the transfer", 7 + 100, {SIGINT}, 0, "the update goes on", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loader_ = std::make_unique<SimLoader>(LoaderOptions());
        loader_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        Sim().ClearReceived();

        const CliRun run = InterruptAfter({QStringLiteral("flash"), path}, c.after, c.stopSignals);

        EXPECT_EQ(run.exit, c.exit) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.constData();
        // The program may end before the paced line has carried its last bytes.
        if (c.complete) {
            EXPECT_TRUE(WaitForLastLine("V")) << "the device is asked who it is after \"Reset\"";
        }
        EXPECT_EQ(loader_->ImageComplete(), c.complete);
        EXPECT_EQ(loader_->InLoader(), c.inLoader);
        if (c.after == 2) {
            EXPECT_FALSE(Sim().ReceivedLines().contains("Reset")) << "the device keeps its firmware";
            EXPECT_EQ(loader_->LoaderStarts(), 0);
        }
        ExpectPortFree();
    }

    // A second Ctrl+C, once the first has been answered, ends the program at once and says what
    // that leaves and how to recover.
    loader_ = std::make_unique<SimLoader>(LoaderOptions());
    loader_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
    Sim().ClearReceived();
    QProcess process;
    Start(process, {QStringLiteral("flash"), path});
    ASSERT_TRUE(Sim().WaitForLines(7 + 100, kLinesWaitMs));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    process.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("the update goes on") && process.waitForReadyRead(kCliRunMs))
        err += process.readAllStandardError();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const CliRun run = Finish(process);
    err += run.err;
    EXPECT_EQ(run.exit, 130) << err.constData();
    EXPECT_TRUE(err.contains("waits in its boot loader without a working firmware; run vqx-cli flash")) << err.constData();
    EXPECT_FALSE(loader_->ImageComplete());
    EXPECT_TRUE(loader_->InLoader());
    ExpectPortFree();
}

TEST_F(CliInterruptTest, CtrlCMidRegisterEndsWithSetupExit)
{
    Sim().SetPaceBaud(9600);
    const QString table = WriteTableAndLayout(QStringLiteral("r"));
    const QByteArray layoutBefore = QByteArray::fromStdString(ReadFile(TempPath(QStringLiteral("r.VQX"))));
    QFile::remove(TempPath(QStringLiteral("r.VQX")));
    WriteFile(QStringLiteral("keys.VQX"), layoutBefore);

    const CliRun run = InterruptAfter(
        {QStringLiteral("register"), table, QStringLiteral("--layout"), TempPath(QStringLiteral("keys.VQX"))},
        10);
    EXPECT_EQ(run.exit, 130) << run.err.constData();
    ASSERT_TRUE(WaitForLastLine("Setup:EXIT"));
    EXPECT_EQ(Sim().ReceivedLines().count("Ksave"), 0);
    // A stopped register writes no layout file.
    EXPECT_FALSE(QFile::exists(TempPath(QStringLiteral("r.VQX"))));
    ExpectPortFree();
}

} // namespace
