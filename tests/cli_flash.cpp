// vqx-cli flash run as a process against the simulated device and its boot loader over a real
// pseudo-terminal: the identity check before anything is written, a failed update that says why and
// in which state it leaves the device, and the retry that completes it. What the boot loader stored
// and the lines it received are checked on the simulator's side.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QProcess>

#include "base/AtomicFile.h"
#include "link/DeviceIdentity.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/HexFile.h"
#include "config/DeviceModel.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "support/CliProcess.h"
#include "support/SimHarness.h"

namespace {

// The limit for each further line that LinesUpTo waits for, not for the whole list. A passing run
// does not use it up, as the wait ends when the line arrives.
constexpr int kLinesWaitMs = 20000;

// Joins the lines into one string, so that a failed comparison prints them readably, one below the
// other.
std::string Shown(const QList<QByteArray>& lines)
{
    return lines.join('\n').toStdString();
}

// Cuts the text with the tool's own functions, so the expected lines are the ones the tool sends,
// in its order. SimFirmwareHex(400 * 16) gives 402 of them: 400 data records and two more.
QList<QByteArray> HexLines(const QByteArray& hex)
{
    QList<QByteArray> lines;
    for (const HexLine& line : LinesToSend(CutHexLines(hex)))
        lines << line.text;
    return lines;
}

// Empty lines are sent but not stored by the loader, so its image is compared with this list and
// the wire with HexLines.
QList<QByteArray> Records(const QByteArray& hex)
{
    QList<QByteArray> records;
    for (const QByteArray& line : HexLines(hex)) {
        if (!line.isEmpty())
            records << line;
    }
    return records;
}

// Runs the tool as a process against a simulator with device_ behind loader_. Each test calls
// StartSim and then AttachLoader, which makes a new loader, so its image and its count of starts
// begin afresh for every case.
class CliFlashTest : public SimFixture
{
  protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        AttachLoader({});
    }

    // change adjusts the options before the loader is made; an empty function, as from
    // AttachLoader({}), leaves them as LoaderOptions sets them.
    void AttachLoader(const std::function<void(SimLoader::Options&)>& change)
    {
        loader_ = std::make_unique<SimLoader>(LoaderOptions(change));
        loader_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
    }

    static SimLoader::Options LoaderOptions(const std::function<void(SimLoader::Options&)>& change)
    {
        SimLoader::Options options;
        // Short times keep the many runs quick. They are set before change is called, so a case
        // can still override them.
        options.restartMs = 20;
        options.erasePageMs = 1;
        if (change)
            change(options);
        return options;
    }

    CliRun Run(const QStringList& args) const
    {
        QProcess process;
        // A settings file that does not exist: the tool's defaults, nothing of the build folder.
        StartCli(process, QStringList{QStringLiteral("--port"), SimLink(), QStringLiteral("--settings"),
                                      TempPath(QStringLiteral("none.ini"))} +
                              args);
        // The tool gets no input: a read from its standard input finds the end at once instead of
        // holding up the test.
        process.closeWriteChannel();
        return FinishCli(process);
    }

    QString WriteHex(const QString& name, const QByteArray& bytes) const
    {
        const QString path = TempPath(name);
        // A failed write marks the test as failed but does not end it; the path is returned all
        // the same.
        EXPECT_TRUE(WriteFileAtomically(path, bytes));
        return path;
    }

    // The lines the simulator received up to and including the last one equal to text (the process
    // may end before the simulator has taken its last bytes), then forgets them.
    QList<QByteArray> LinesUpTo(const QByteArray& text)
    {
        for (;;) {
            // Only the newest line is compared, so an earlier "V" with more lines after it does
            // not end the wait. Asking for one line more than this snapshot also covers a line
            // that arrives between the two calls.
            const QList<QByteArray> lines = Sim().ReceivedLines();
            if (!lines.isEmpty() && lines.last() == text)
                break;
            if (!Sim().WaitForLines(static_cast<int>(lines.size()) + 1, kLinesWaitMs))
                break;
        }
        // Taken after a time-out as well, so the caller's comparison fails with the lines that did
        // arrive.
        const QList<QByteArray> lines = Sim().ReceivedLines();
        Sim().ClearReceived();
        return lines;
    }

    SimDevice device_;
    std::unique_ptr<SimLoader> loader_;
};

} // namespace

TEST(CliIdentity, TheFirstLineThatNamesAModelOrTheLoaderDecides)
{
    // The expected answers depend on these two globals, so the test sets them itself and puts
    // deviceName back at its end, after trying the other model.
    deviceName = modelNames[2];
    loaderName = kLoaderName;
    using A = DeviceIdentity::Answer;
    const struct
    {
        // line is the line that decided, or the first one heard when none names a model; other is
        // filled only for another model. The last two are the results of Accepted(false) and
        // Accepted(true), which differ only in the boot loader's row.
        const char* name;
        QStringList lines;
        A answer;
        const char* line;
        const char* other;
        bool accepted, acceptedWithLoader;
    } cases[] = {
        {"the model", {"V-QX-HV55 Ver.2.10"}, A::Expected, "V-QX-HV55 Ver.2.10", "", true, true},
        {"the model after other text", {"Status ok", "Ver V-QX-HV55"}, A::Expected, "Ver V-QX-HV55", "", true, true},
        {"the boot loader", {"V-QX-Loader Ver.1.00"}, A::Loader, "V-QX-Loader Ver.1.00", "", false, true},
        {"another model", {"V-QX-PLNW Ver.1.00"}, A::OtherModel, "V-QX-PLNW Ver.1.00", "V-QX-PLNW", false, false},
        {"the first name counts", {"V-QX-PLNW", "V-QX-HV55"}, A::OtherModel, "V-QX-PLNW", "V-QX-PLNW", false,
         false},
        {"no model named", {"Status ok", "OK"}, A::Unknown, "Status ok", "", false, false},
        {"no model at all is no model", {"V-QX-NONE"}, A::Unknown, "V-QX-NONE", "", false, false},
        {"nothing heard", {}, A::Silent, "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceIdentity identity = IdentityFromLines(c.lines);
        EXPECT_EQ(identity.answer, c.answer);
        EXPECT_EQ(identity.line, QString::fromLatin1(c.line));
        EXPECT_EQ(identity.otherModel, QString::fromLatin1(c.other));
        EXPECT_EQ(identity.Accepted(false), c.accepted);
        EXPECT_EQ(identity.Accepted(true), c.acceptedWithLoader);
        // The problem text and the acceptance have to agree: a device that is accepted gives no
        // text, and a refused one always gives a reason.
        EXPECT_EQ(IdentityProblem(identity, "/dev/ttyUSB0", true).isEmpty(), c.acceptedWithLoader);
    }
    const QString wrong =
        IdentityProblem(IdentityFromLines({"V-QX-PLNW Ver.1.00"}), QStringLiteral("/dev/ttyUSB0"), false);
    EXPECT_EQ(wrong, "the device on /dev/ttyUSB0 answers as V-QX-PLNW, not as V-QX-HV55 (\"V-QX-PLNW Ver.1.00\"); "
                     "for it use --model V-QX-PLNW");
    // The windows name the program that serves the other model, either way round.
    const QString port = QStringLiteral("/dev/ttyUSB0");
    EXPECT_EQ(OtherModelAdvice(IdentityFromLines({"V-QX-PLNW Ver.1.00"}), port),
              "/dev/ttyUSB0 answers as V-QX-PLNW: run vqx-tool-plnw");
    EXPECT_TRUE(OtherModelAdvice(IdentityFromLines({"V-QX-HV55 Ver.2.10"}), port).isEmpty());
    // Now the tool's own model is V-QX-PLNW, so the same V-QX-HV55 line that gave no advice above
    // names another model.
    deviceName = modelNames[1];
    EXPECT_EQ(OtherModelAdvice(IdentityFromLines({"V-QX-HV55 Ver.2.10"}), port),
              "/dev/ttyUSB0 answers as V-QX-HV55: run vqx-tool");
    deviceName = modelNames[2];
}

TEST_F(CliFlashTest, AnotherModelOnThePortIsRefusedBeforeAnythingIsWritten)
{
    DeviceSimulator::Options plnw;
    // The simulator answers as V-QX-PLNW while the tool, run without --model, expects V-QX-HV55.
    plnw.model = modelNames[1];
    ASSERT_TRUE(StartSim(plnw));
    AttachLoader({});
    const CliRun run = Run({QStringLiteral("flash"), WriteHex(QStringLiteral("fw.hex"), SimFirmwareHex(64 * 16))});
    // 3 stands for the wrong device, apart from the 1 that a failed update gives in the tests
    // below.
    EXPECT_EQ(run.exit, 3) << run.err.constData();
    EXPECT_TRUE(run.err.contains("V-QX-PLNW")) << run.err.constData();
    EXPECT_TRUE(run.err.contains("V-QX-HV55")) << run.err.constData();
    EXPECT_TRUE(run.out.contains("wrong-device")) << run.out.constData();
    EXPECT_EQ(Shown(LinesUpTo("V")), Shown({"V"})) << "only the identification request";
    // Checked on the loader's side as well: it was never started and holds no record, so the
    // refusal came before the device was changed.
    EXPECT_EQ(loader_->LoaderStarts(), 0);
    EXPECT_TRUE(loader_->Image().isEmpty());
}

// Runs three faults with two kinds of loader, six rounds in all. Each round makes one update fail,
// then removes the fault and runs the update again on the same loader, which must finish it from
// the state the failure left.
TEST_F(CliFlashTest, AFailedFlashSaysWhyAndWhereTheDeviceIsAndTheRetryCompletesIt)
{
    struct Case
    {
        const char* name;
        std::function<void(SimLoader::Options&)> fault;
        const char* why;
    };
    // The first text stops before the line number, so the case does not fix where the tool notices
    // the error. In the second, 150 is the first line after which an acknowledgement is due, as
    // the tool asks for one every 150 lines with "AckLno:150".
    const Case cases[] = {
        {"an error at line 5", [](SimLoader::Options& o) { o.errorAtLine = 5; },
         "the boot loader reported an error after line "},
        {"no acknowledgement after line 150", [](SimLoader::Options& o) { o.dropAckAfterLine = 150; },
         "no acknowledgement from the boot loader after line 150 of 402"},
        {"an error in place of the erase", [](SimLoader::Options& o) { o.eraseError = true; },
         "the boot loader reported an error after it was asked to erase"},
    };
    // The kinds differ in what "Reset" does before a whole image has come: the first loader goes
    // back to the device, the second starts over and announces itself again. The outcome must be
    // the same for both.
    const struct
    {
        const char* name;
        bool reannounce;
    } kinds[] = {{"loader leaves on Reset", false}, {"loader announces again", true}};
    const QByteArray hex = SimFirmwareHex(400 * 16);
    const QString path = WriteHex(QStringLiteral("fw.hex"), hex);
    // The page count is padded to three digits, so 7 pages would give "ErasePage:007".
    const QByteArray erase = QStringLiteral("ErasePage:%1")
                                 .arg(CountErasePagesIn(hex).pages, 3, 10, QLatin1Char('0'))
                                 .toLatin1();
    for (const auto& kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            ASSERT_TRUE(StartSim({}));
            AttachLoader([&](SimLoader::Options& o) {
                o.reannounceOnReset = kind.reannounce;
                c.fault(o);
            });
            // The loader time-out far beyond the run's bound: the failure must end the command itself.
            const CliRun failed =
                Run({QStringLiteral("flash"), path, QStringLiteral("--loader-timeout"), QStringLiteral("3600")});
            EXPECT_EQ(failed.exit, 1) << failed.err.constData();
            EXPECT_TRUE(failed.err.contains(c.why)) << failed.err.constData();
            EXPECT_TRUE(failed.err.contains(kLeftInLoaderText)) << failed.err.constData();
            EXPECT_TRUE(failed.out.contains("Failure")) << failed.out.constData();
            // The loader must still be running with an unfinished image, as the message to the
            // user says; the retry below builds on this state.
            EXPECT_TRUE(loader_->InLoader());
            EXPECT_FALSE(loader_->ImageComplete());

            SimLoader::Options plain = LoaderOptions({});
            plain.reannounceOnReset = kind.reannounce;
            // Changes the options of the existing loader. AttachLoader would make a new one and
            // lose the state in which the failed run left it.
            loader_->SetOptions(plain);
            // Counted after the failed run, so the comparison at the end shows that the retry did
            // not start the loader once more.
            const int loaderStarts = loader_->LoaderStarts();
            const CliRun retry = Run({QStringLiteral("flash"), path});
            EXPECT_EQ(retry.exit, 0) << retry.err.constData();
            EXPECT_TRUE(retry.err.isEmpty()) << retry.err.constData();
            // Each run starts with the identification request "V", which no HEX line equals.
            // The retry ends with "V" after its "Reset": the device answers as the model.
            const QList<QByteArray> all = LinesUpTo("V");
            // The search starts at 1 to skip the failed run's own "V" at index 0. The next one
            // opens the retry, since the failed run sends no second "V".
            const qsizetype retryStart = all.indexOf("V", 1);
            ASSERT_GT(retryStart, 0) << Shown(all);
            EXPECT_EQ(all.mid(0, retryStart).count("Reset"), 1) << "the failed run sent only the one that "
                                                                   "started the loader";
            const QList<QByteArray> wire = all.mid(retryStart);
            // The whole exchange of the retry, in order. No "Reset" stands between "DNL:0011" and
            // "Ver", because the boot loader is already running; the only one follows the last HEX
            // line and returns the device to its program.
            EXPECT_EQ(Shown(wire),
                      Shown(QList<QByteArray>{"V", "DNL:0011", "Ver", erase, "Download Ready ?", "AckLno:150"} +
                            HexLines(hex) + QList<QByteArray>{"Reset", "V"}));
            // The stored image is exactly one set of records, with nothing left over from the
            // failed run.
            EXPECT_EQ(loader_->Image(), Records(hex));
            EXPECT_TRUE(loader_->ImageComplete());
            EXPECT_FALSE(loader_->InLoader());
            EXPECT_EQ(loader_->LoaderStarts(), loaderStarts) << "the update went on with the loader there";
        }
    }
}

// Exit 0 only once the boot loader took the last line without an error and the device came back
// answering as the model; every other end says why and where the device is, checked against the
// simulator's loader.
TEST_F(CliFlashTest, ExitZeroOnlyWhenTheDeviceTookTheImageAndCameBack)
{
    struct Case
    {
        const char* name;
        // 40 records make a file shorter than 150 lines, so no acknowledgement falls within its
        // transfer. 400 records make 402 lines with acknowledgements due after 150 and 300, which
        // leaves 102 lines after the last one.
        int dataRecords;
        std::function<void(SimLoader::Options&, int lines)> fault;
        int exit;
        // Independent of each other: a device silent after "Reset" has left the loader with a
        // whole image, and one that stays on "Reset" has a whole image but is still in the loader.
        // Both count as failures.
        bool inLoader, imageComplete;
        const char* err; // part of stderr (the result's detail on stdout for exit 0)
    };
    const Case cases[] = {
        {"whole update", 40, [](SimLoader::Options&, int) {}, 0, false, true, "the device runs V-QX-HV55"},
        {"error on line 5 of a short file", 40, [](SimLoader::Options& o, int) { o.errorAtLine = 5; }, 1, true,
         false, "Hex record error at line 5"},
        {"error after the last 150-line acknowledgement", 400,
         [](SimLoader::Options& o, int lines) { o.errorAtLine = lines - 2; }, 1, true, false,
         "\"Hex record error at line 400\""},
        {"error on the end record", 400, [](SimLoader::Options& o, int lines) { o.errorAtLine = lines; }, 1, true,
         false, "after the end record"},
        {"announcement during the transfer", 400, [](SimLoader::Options& o, int) { o.announceAtLine = 200; }, 1,
         true, false, "the boot loader restarted during the transfer"},
        {"no answer to V after Reset", 40, [](SimLoader::Options& o, int) { o.silentAfterReset = true; }, 1, false,
         true, "nothing answered \"V\""},
        {"the loader still answers after Reset", 40, [](SimLoader::Options& o, int) { o.stayOnReset = true; }, 1,
         true, true, "its boot loader still answers"},
        {"the loader never asks for the file", 40, [](SimLoader::Options& o, int) { o.announce = false; }, 1, true,
         false, "the boot loader never asked for the file; the device waits in its boot loader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray hex = SimFirmwareHex(c.dataRecords * 16);
        const int lines = static_cast<int>(HexLines(hex).size());
        ASSERT_TRUE(StartSim({}));
        AttachLoader([&](SimLoader::Options& o) { c.fault(o, lines); });
        // A short time-out, unlike the 3600 in the test above, because the case in which the
        // loader never asks for the file has to wait it out.
        const CliRun run = Run({QStringLiteral("flash"), WriteHex(QStringLiteral("fw.hex"), hex),
                                QStringLiteral("--loader-timeout"), QStringLiteral("2")});
        EXPECT_EQ(run.exit, c.exit) << run.err.constData();
        // A success reports its detail on stdout and a failure its reason on stderr, so the text
        // is looked for in the stream that fits the expected exit status.
        EXPECT_TRUE((c.exit == 0 ? run.out : run.err).contains(c.err)) << run.out.constData() << run.err.constData();
        if (c.exit != 0) {
            EXPECT_TRUE(run.out.contains("Failure")) << run.out.constData();
            EXPECT_TRUE(run.err.contains("update recovers it")) << run.err.constData();
        }
        EXPECT_EQ(loader_->InLoader(), c.inLoader);
        EXPECT_EQ(loader_->ImageComplete(), c.imageComplete);
        // "Reset" after the transfer only onto a whole image.
        const QList<QByteArray> wire = Sim().ReceivedLines();
        // One "Reset" starts the loader in every case; the second is sent only after a complete
        // transfer, so a failed one must show just the first.
        EXPECT_EQ(wire.count("Reset"), c.imageComplete ? 2 : 1) << Shown(wire);
    }
}
