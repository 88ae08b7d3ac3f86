// The firmware update sequence against the simulated device and its boot loader over a real
// pseudo-terminal: the whole update, cancel, the loader's faults, the announcement by state, a device
// already in its boot loader and the retry after a failure, a device that talks all the time, and the
// files refused before anything is sent. The bytes on the wire and what the boot loader stored are
// checked on the simulator's side.

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "firmware/FirmwareDownload.h"
#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/PortClaim.h"
#include "link/RecvThread.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/SimTextStream.h"

// Readable failure output for the simulator's record of its acknowledgements.
void PrintTo(const SimLoader::Ack& ack, std::ostream* os)
{
    *os << "{after line " << ack.afterLine
        << (ack.judged ? (ack.waitedFor ? ", waited for" : ", not waited for") : "") << "}";
}

namespace {

// Upper bound for a whole update (it ends on its result, far sooner).
constexpr int kUpdateWaitMs = 30000;
constexpr int kLinesWaitMs = 5000;

// The window as the update sees it: every call is recorded, questions are answered Yes unless told
// otherwise, boxes return at once. It also stands in for the main window's link reports.
class TestView : public FirmwareDownloadView, public LinkView
{
  public:
    FirmwareDownload* download = nullptr;
    FirmwareReplyTarget* target = nullptr;

    bool CheckConnected() override
    {
        ++connectionChecks;
        return connectable && OpenPort();
    }
    bool Ask(const QString& caption, const QString& text) override
    {
        asked << caption + "|" + text;
        return answerYes;
    }
    // told keeps the result word (the box's first line); toldFull the whole text.
    void Tell(const QString& caption, const QString& text) override
    {
        told << caption + "|" + text.section(QLatin1Char('\n'), 0, 0);
        toldFull << caption + "|" + text;
    }
    void EndMsgBox(int result) override { endedBoxes << result; }
    void PlayCue(const QString& path) override { cues << path; }
    int DownloadState() const override { return state; }
    void SetDownloadState(int s) override { state = s; }
    QString HexFilePath() const override { return hexPath; }
    QString ResetWaitText() const override { return resetWait; }
    void ClearMainLog() override { ++mainLogClears; }
    void SetButtonCaption(const QString& caption, bool busy) override
    {
        buttonCaption = caption;
        buttonBusy = busy;
    }
    void ShowErasing(bool shown) override { erasing = shown; }
    void SetFileButtonEnabled(bool enabled) override { fileButtonEnabled = enabled; }
    void ShowStatus(int panel, const QString& text) override
    {
        status[panel] = text;
        if (panel == 2 && !text.isEmpty())
            addresses << text;
    }
    void ShowProgress(bool shown) override { progressShown = shown; }
    void SetProgressMaximum(int maximum) override { progressMaximum = maximum; }
    void SetProgressPosition(int position) override { positions << position; }
    bool TerminalPaneVisible() const override { return paneVisible; }
    void AppendLog(const QString& line) override
    {
        log << line;
        if (onLog)
            onLog(line);
    }
    void CloseWindow() override
    {
        ++closes;
        // A hidden window leaves the firmware update mode of the reply routing.
        if (target)
            target->shown = false;
    }
    void ProcessPendingEvents() override
    {
        if (InsideHandOver())
            ++eventsInsideHandOver;
        if (onEvents)
            onEvents();
        FirmwareDownloadView::ProcessPendingEvents();
    }

    void ShowLinkText(const QString&) override {}
    void ShowPortBusy(const QString& text) override { busy << text; }
    // As the main window does: the update hears of it first, then the port is probed and closed
    // when the fault stays.
    void LinkLost() override
    {
        if (download)
            download->LinkLost();
        if (!rs232c.portOpen || rs232c.recvRunning)
            return;
        SendCommand(QByteArray());
        if (rs232c.linkFault)
            ClosePort();
    }

    // The report of the transfer's result has been given.
    bool Reported() const
    {
        for (const QString& t : told) {
            if (t.startsWith(QLatin1String(kDownloadCaption) + "|"))
                return true;
        }
        return false;
    }

    int state = 0;
    QString hexPath;
    QString resetWait = QStringLiteral("50");
    bool connectable = true;
    bool answerYes = true;
    bool paneVisible = false;
    std::function<void()> onEvents;
    // Runs for every log line, inside the handling of the received line when it is a reply.
    std::function<void(const QString&)> onLog;

    int connectionChecks = 0, mainLogClears = 0, closes = 0, eventsInsideHandOver = 0;
    QStringList asked, told, toldFull, cues, log, busy, addresses;
    QList<int> endedBoxes, positions;
    QString status[4];
    QString buttonCaption;
    bool buttonBusy = false, erasing = false, fileButtonEnabled = true, progressShown = false;
    int progressMaximum = -1;
};

// One update: its view, the sequence and the routing to it, installed for as long as it lives.
struct Update
{
    Update()
    {
        view.download = &download;
        view.target = &target;
        SetReplyTarget(&target);
        SetLinkView(&view);
    }
    ~Update()
    {
        SetReplyTarget(nullptr);
        SetLinkView(nullptr);
    }
    TestView view;
    FirmwareDownload download{view};
    FirmwareReplyTarget target{download};
};

QList<QByteArray> HexTexts(const QList<HexLine>& lines)
{
    QList<QByteArray> texts;
    for (const HexLine& line : lines)
        texts << line.text;
    return texts;
}

QList<QByteArray> Records(const QList<QByteArray>& lines)
{
    QList<QByteArray> records;
    for (const QByteArray& line : lines) {
        if (!line.isEmpty())
            records << line;
    }
    return records;
}

// The lines one to a row, so that a difference shows where it is.
std::string Shown(const QList<QByteArray>& lines)
{
    return lines.join('\n').toStdString();
}

QByteArray ErasePageCommand(int pages)
{
    return QString::asprintf("ErasePage:%03d", pages).toLatin1();
}

class FirmwareDownloadTest : public SimFixture
{
  protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        deviceName = modelNames[2];
        loaderName = kLoaderName;
        soundCues = SoundCues{};
        soundCues.soundChimes = QStringLiteral("chimes");
        soundCues.soundChimesW10 = QStringLiteral("chimesW10");
        soundCues.soundFailure = QStringLiteral("failure");
        ResetLinkState(SimLink());
        ASSERT_TRUE(FreshDevice());
    }

    void TearDown() override
    {
        ClosePort();
        SimFixture::TearDown();
    }

    static SimLoader::Options LoaderOptions()
    {
        SimLoader::Options options;
        options.restartMs = 20;
        options.erasePageMs = 1;
        // Acknowledgements held a little, so that a sender that does not wait for them shows.
        options.ackDelayMs = 20;
        return options;
    }

    // A device that runs its firmware (not its loader), on a new simulator, with the port open.
    ::testing::AssertionResult FreshDevice()
    {
        ClosePort();
        if (::testing::AssertionResult started = StartSim({}); !started)
            return started;
        loader_ = std::make_unique<SimLoader>(LoaderOptions());
        loader_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        if (!OpenPort())
            return ::testing::AssertionFailure() << "the port did not open";
        return ::testing::AssertionSuccess();
    }

    void SetLoader(const std::function<void(SimLoader::Options&)>& change)
    {
        SimLoader::Options options = LoaderOptions();
        change(options);
        loader_->SetOptions(options);
    }

    SimLoader& Loader() { return *loader_; }

    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = TempPath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // Presses Download in state 0 and waits for the result report.
    ::testing::AssertionResult RunUpdate(Update& update)
    {
        update.download.btnDownloadClick();
        if (!WaitUntil([&] { return update.view.Reported() && !update.download.Busy(); }, kUpdateWaitMs))
            return ::testing::AssertionFailure()
                   << "no result; told: " << qPrintable(update.view.told.join(" / "));
        return ::testing::AssertionSuccess();
    }

    // Sends a marker command and waits until the simulator has it: everything sent before is on the
    // simulator's side then. The lines received since the last call, the marker left out. The marker is
    // the port search's probe, which the device and its loader answer in any state without taking it
    // as a HEX line.
    QList<QByteArray> LinesUpToMarker()
    {
        const QByteArray marker = "V";
        const qsizetype before = Sim().ReceivedLines().size();
        SendCommand(marker);
        const bool arrived = WaitUntil(
            [&] {
                const QList<QByteArray> lines = Sim().ReceivedLines();
                return lines.size() > before && lines.last() == marker;
            },
            kLinesWaitMs);
        EXPECT_TRUE(arrived);
        QList<QByteArray> lines = Sim().ReceivedLines();
        Sim().ClearReceived();
        if (!lines.isEmpty() && lines.last() == marker)
            lines.removeLast();
        return lines;
    }

    // Everything the device has sent so far has been taken by the tool: the answer to a probe sent
    // now has come in. Then forgets what the device received.
    void SettleAndForget()
    {
        struct Lines : ReplyTarget
        {
            QStringList lines;
            void AppendRecvLog(const QString& line) override { lines << line; }
        } heard;
        ReplyTarget* previous = CurrentReplyTarget();
        SetReplyTarget(&heard);
        SendCommand("V");
        EXPECT_TRUE(WaitUntil([&] { return heard.lines.join('\n').contains("V-QX-"); }, kLinesWaitMs));
        SetReplyTarget(previous);
        Sim().ClearReceived();
    }

  private:
    SimDevice device_;
    std::unique_ptr<SimLoader> loader_;
};

// How the boot loader takes a "Reset" that comes before a whole image: it leaves for the device, or
// (an older loader) starts over and announces itself again.
struct LoaderKind
{
    const char* name;
    bool reannounce;
};
constexpr LoaderKind kLoaderKinds[] = {{"loader leaves on Reset", false}, {"loader announces again", true}};

} // namespace

TEST(FirmwareFile, CommandsAndTheResetWait)
{
    EXPECT_EQ(AckLnoCommand(150), QByteArray("AckLno:150"));
    EXPECT_EQ(AckLnoCommand(5), QByteArray("AckLno:005"));
    const struct
    {
        const char* text;
        int ms;
    } cases[] = {{"500", 500}, {"1200", 1200}, {"0", 0}, {"abc", 500}, {"", 500}, {"12x", 500}, {"-", 500}};
    for (const auto& c : cases)
        EXPECT_EQ(ResetWaitFromText(QString::fromLatin1(c.text)), c.ms) << c.text;
}

TEST(FirmwareFile, SampleFirmwareIsWellFormed)
{
    // 70000 bytes cross one 64 KiB boundary: two extended address records.
    const QByteArray hex = SimFirmwareHex(70000, 16);
    const QList<HexLine> lines = CutHexLines(hex);
    EXPECT_TRUE(CheckHexRecords(lines).ok()) << qPrintable(HexCheckMessage(CheckHexRecords(lines)));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().text, QByteArray(":020000040000FA"));
    EXPECT_EQ(lines.last().text, QByteArray(kHexEndRecord));
    EXPECT_EQ(lines.size(), 1 + 4096 + 1 + 279 + 1); // 65536 / 16 records, the rest in 279 more
    EXPECT_EQ(lines[4097].text, QByteArray(":020000040001F9"));
    EXPECT_TRUE(hex.endsWith(":00000001FF\r\n"));
}

TEST(FirmwareFile, LoaderFaultsFromText)
{
    const struct
    {
        const char* spec;
        bool ok;
        bool announce, reannounce, eraseError;
        int drop, error, hangUp;
    } cases[] = {
        {"no-announce", true, false, false, false, 0, 0, 0},
        {"reannounce", true, true, true, false, 0, 0, 0},
        {"erase-error", true, true, false, true, 0, 0, 0},
        {"drop-ack:150", true, true, false, false, 150, 0, 0},
        {"error:40", true, true, false, false, 0, 40, 0},
        {"hang-up:7", true, true, false, false, 0, 0, 7},
        {"error:0", false, true, false, false, 0, 0, 0},
        {"error:x", false, true, false, false, 0, 0, 0},
        {"mute:3", false, true, false, false, 0, 0, 0},
        {"drop-ack", false, true, false, false, 0, 0, 0},
        {"erase-error:3", false, true, false, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        SimLoader::Options options;
        EXPECT_EQ(ParseSimLoaderFault(c.spec, options), c.ok);
        EXPECT_EQ(options.announce, c.announce);
        EXPECT_EQ(options.reannounceOnReset, c.reannounce);
        EXPECT_EQ(options.eraseError, c.eraseError);
        EXPECT_EQ(options.dropAckAfterLine, c.drop);
        EXPECT_EQ(options.errorAtLine, c.error);
        EXPECT_EQ(options.hangUpAtLine, c.hangUp);
    }
}

TEST(FirmwareFile, BadFilesAreRefusedWithTheirReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray end = QByteArray(kHexEndRecord) + "\r\n";
    const QByteArray good = ":0100000055AA\r\n";
    struct Case
    {
        const char* name;
        QByteArray bytes;
        qint64 sparseSize; // a file of this size made without writing it
        HexFilePreparation::Outcome outcome;
        const char* problemPart;
    };
    const Case cases[] = {
        {"not HEX at all", "Hello firmware\r\n" + end, 0, HexFilePreparation::Outcome::BadRecord,
         "Line 1: does not start with \":\""},
        {"empty", "", 0, HexFilePreparation::Outcome::BadRecord, "Line 1: the end record"},
        {"no end record", good + good, 0, HexFilePreparation::Outcome::BadRecord, "Line 3: the end record"},
        {"binary junk", QByteArray("\x00\xff\x13:\x80\x01\x02", 7) + end, 0,
         HexFilePreparation::Outcome::BadRecord, "Line 1:"},
        {"checksum at line 2", good + ":0100000055AB\r\n" + end, 0, HexFilePreparation::Outcome::BadRecord,
         "Line 2: checksum is wrong"},
        {"a line of 100,000 characters", good + ":" + QByteArray(100000, '0') + "\r\n" + end, 0,
         HexFilePreparation::Outcome::BadRecord, "Line 2: is 100001 characters long"},
        {"100 MB", QByteArray(), 100LL * 1024 * 1024, HexFilePreparation::Outcome::TooLarge,
         "104857600 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        if (c.sparseSize > 0) {
            ASSERT_TRUE(file.resize(c.sparseSize));
        }
        file.close();
        const HexFilePreparation prepared = PrepareHexFile(path);
        EXPECT_EQ(prepared.outcome, c.outcome);
        EXPECT_TRUE(prepared.problem.contains(QString::fromLatin1(c.problemPart)))
            << qPrintable(prepared.problem);
        EXPECT_TRUE(prepared.file.lines.isEmpty());
        const QString refusal = HexRefusalText(prepared);
        EXPECT_TRUE(refusal.startsWith(path)) << qPrintable(refusal);
        EXPECT_TRUE(refusal.endsWith(QString::fromUtf8(kNothingSent))) << qPrintable(refusal);
    }
    const HexFilePreparation missing = PrepareHexFile(dir.filePath("missing.Hex"));
    EXPECT_EQ(missing.outcome, HexFilePreparation::Outcome::CannotOpen);
    EXPECT_EQ(missing.problem, "Can't open ... " + dir.filePath("missing.Hex"));
}

TEST(FirmwareFile, AGoodFileIsKeptAsItWillBeSent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // CR line ends, an empty line kept, an LF at a line start skipped; nothing after the end record.
    const QByteArray bytes = ":020000040001F9\r\n:0104000055A6\r\r\n:01040100AA50\r" +
                             QByteArray(kHexEndRecord) + "\r\n:0100000055AA\r\n";
    const QString path = dir.filePath("good.Hex");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const HexFilePreparation prepared = PrepareHexFile(path);
    ASSERT_TRUE(prepared.ready()) << qPrintable(prepared.problem);
    EXPECT_EQ(HexTexts(prepared.file.lines),
              (QList<QByteArray>{":020000040001F9", ":0104000055A6", "", ":01040100AA50", kHexEndRecord}));
    EXPECT_EQ(prepared.file.dataSize, bytes.size());
    EXPECT_EQ(prepared.file.erase.upper, 1);
    EXPECT_EQ(prepared.file.erase.last, 0x401);
    EXPECT_EQ(prepared.file.erase.pages, 2);
}

TEST_F(FirmwareDownloadTest, FullUpdateSendsTheFileUnchangedAndWaitsAfterEvery150thLine)
{
    struct Case
    {
        const char* name;
        QByteArray hex;
        QList<int> ackLines;
        bool paneVisible;
    };
    // 16-byte records from SimFirmwareHex: one extended address record, then the data records.
    const Case cases[] = {
        {"300 lines and the end line", SimFirmwareHex(299 * 16), {150, 300}, false},
        {"the end line is the 300th", SimFirmwareHex(298 * 16), {150, 300}, false},
        {"the end line is the 150th, pane shown", SimFirmwareHex(148 * 16), {150}, true},
        {"CR and LF line ends, an empty line",
         SimFirmwareHex(200 * 16)
             .replace("\r\n:10001000", "\r\r:10001000")
             .replace("\r\n:10002000", "\n:10002000"),
         {150},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        const QString path = WriteFile("update.Hex", c.hex);
        const QList<HexLine> sendable = LinesToSend(CutHexLines(c.hex));
        const QList<QByteArray> lines = HexTexts(sendable);
        const int pages = CountErasePagesIn(c.hex).pages;

        Update update;
        update.view.hexPath = path;
        update.view.paneVisible = c.paneVisible;
        ASSERT_TRUE(RunUpdate(update));
        const TestView& view = update.view;

        QList<QByteArray> expected = {"DNL:0011",         "Ver",       "Reset", ErasePageCommand(pages),
                                      "Download Ready ?", "AckLno:150"};
        expected += lines;
        expected << "Reset" << "V";
        ASSERT_TRUE(Sim().WaitForLines(static_cast<int>(expected.size()), kLinesWaitMs));
        EXPECT_EQ(Sim().ReceivedLines(), expected);
        // Framed with the default delimiter, byte for byte.
        QByteArray wire;
        for (const QByteArray& line : expected)
            wire += line + "\r\n";
        EXPECT_EQ(Sim().ReceivedBytes(), wire);

        EXPECT_EQ(Loader().Image(), Records(lines));
        EXPECT_TRUE(Loader().ImageComplete());
        EXPECT_EQ(Loader().ErasePages(), pages);
        QList<SimLoader::Ack> acks;
        for (int line : c.ackLines)
            acks << SimLoader::Ack{line, true, true};
        EXPECT_EQ(Loader().Acks(), acks);
        EXPECT_FALSE(Loader().InLoader());

        EXPECT_EQ(view.asked, QStringList{"Download|Update the firmware of V-QX-HV55"});
        EXPECT_EQ(view.told, QStringList{"Download|Completed"});
        EXPECT_EQ(view.cues, (QStringList{"chimes", "chimesW10"}));
        EXPECT_EQ(view.endedBoxes, (QList<int>{2, 1})); // the announcement, then the file request
        EXPECT_TRUE(view.status[3].startsWith("Completed: the device runs "));
        EXPECT_EQ(view.closes, c.paneVisible ? 0 : 1);
        // With the terminal pane shown every HEX line is logged before it is sent.
        int loggedRecords = 0;
        for (const QString& line : view.log)
            loggedRecords += line.startsWith(QLatin1Char(':')) ? 1 : 0;
        EXPECT_EQ(loggedRecords, c.paneVisible ? Records(lines).size() : 0);
        EXPECT_FALSE(view.log.contains(kAckTimeout));
        EXPECT_EQ(view.state, kDownloadIdle);
        EXPECT_EQ(view.buttonCaption, "Download") << "Busy ends with the update";
        EXPECT_TRUE(view.fileButtonEnabled);
        EXPECT_FALSE(view.progressShown);
        EXPECT_EQ(view.mainLogClears, 1);
        EXPECT_TRUE(PortHolder().isEmpty());
        EXPECT_FALSE(update.download.PreparedFile().has_value());

        // The progress follows the byte offset and ends at its maximum; the address display shows
        // every data line, the last one last.
        EXPECT_EQ(view.progressMaximum, c.hex.size() - 100);
        ASSERT_FALSE(view.positions.isEmpty());
        EXPECT_TRUE(std::is_sorted(view.positions.begin(), view.positions.end()));
        EXPECT_EQ(view.positions.last(), view.progressMaximum);
        int dataLines = 0;
        for (const QByteArray& line : lines)
            dataLines += ClassifyHexLine(line) == HexLineKind::Data ? 1 : 0;
        EXPECT_EQ(view.addresses.size(), dataLines);
        EXPECT_EQ(view.addresses.first(), "0x0000:0000");
    }
}

// A cancel pressed while the start still waits ends the update there: "Reset" never goes out, so the
// device goes on running its firmware, and the port is free again.
TEST_F(FirmwareDownloadTest, ACancelBeforeTheStartsResetSendsNoReset)
{
    Update update;
    update.view.hexPath = WriteFile("early.Hex", SimFirmwareHex(40 * 16));
    // A device slow to answer keeps the start in its waits; the cancel comes during the one after
    // "Ver".
    Sim().SetSilent(true);
    RunWhen([this] { return Sim().ReceivedLines().contains("Ver"); }, [&] { update.download.btnDownloadClick(); });

    update.download.btnDownloadClick();

    EXPECT_EQ(update.view.state, kDownloadIdle);
    EXPECT_FALSE(update.download.Busy());
    EXPECT_FALSE(update.download.LeftFirmware());
    EXPECT_EQ(update.view.buttonCaption, "Download");
    EXPECT_TRUE(PortHolder().isEmpty());
    Sim().SetSilent(false);
    EXPECT_EQ(LinesUpToMarker(), (QList<QByteArray>{"DNL:0011", "Ver"}));
    EXPECT_EQ(Loader().LoaderStarts(), 0) << "the device never went to its boot loader";
}

TEST_F(FirmwareDownloadTest, LoaderFaultsEndTheTransferWithFailureAndNoReset)
{
    struct Case
    {
        const char* name;
        std::function<void(SimLoader::Options&)> fault;
        int minLines, maxLines; // HEX lines the loader receives
        bool ackTimeout;
        const char* why, *whyEnd; // the failure in plain words: its start and its end
    };
    const Case cases[] = {
        // The transfer stops at the latest at the next acknowledgement wait.
        {"error at line 40", [](SimLoader::Options& o) { o.errorAtLine = 40; }, 40, 150, false,
         "the boot loader reported an error after line ", " of 602 had gone out: \"Hex record error at line 40\"; "
         "the device waits in its boot loader without whole firmware; a new update recovers it"},
        {"no acknowledgement after line 150", [](SimLoader::Options& o) { o.dropAckAfterLine = 150; }, 150,
         150, true, "no acknowledgement from the boot loader after line 150 of 602", "; the device waits in its boot "
         "loader without whole firmware; a new update recovers it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        SetLoader(c.fault);
        Update update;
        update.view.hexPath = WriteFile("fault.Hex", SimFirmwareHex(600 * 16));
        ASSERT_TRUE(RunUpdate(update));
        const QList<QByteArray> wire = LinesUpToMarker();
        EXPECT_EQ(update.view.told, QStringList{"Download|Failure"});
        EXPECT_EQ(update.view.cues, (QStringList{"chimes", "failure"}));
        EXPECT_TRUE(update.view.status[3].startsWith("Failure: "));
        EXPECT_EQ(update.view.log.contains(kAckTimeout), c.ackTimeout);
        EXPECT_EQ(wire.count("Reset"), 1) << "only the one that started the loader";
        EXPECT_GE(Loader().HexLinesReceived(), c.minLines);
        EXPECT_LE(Loader().HexLinesReceived(), c.maxLines);
        EXPECT_TRUE(Loader().InLoader());
        EXPECT_EQ(update.view.closes, 0);
        EXPECT_EQ(update.view.state, kDownloadIdle);
        EXPECT_TRUE(PortHolder().isEmpty());
        const QString why = DownloadFailureText(update.download.Failure());
        EXPECT_TRUE(why.startsWith(QLatin1String(c.why)) && why.endsWith(QLatin1String(c.whyEnd)))
            << qPrintable(why);
        EXPECT_GE(update.download.Failure().line, 40);
        EXPECT_LE(update.download.Failure().line, 150);
    }
}

TEST_F(FirmwareDownloadTest, HangUpMidTransferEndsWithFailure)
{
    SetLoader([](SimLoader::Options& o) { o.hangUpAtLine = 40; });
    Update update;
    update.view.hexPath = WriteFile("hangup.Hex", SimFirmwareHex(600 * 16));
    ASSERT_TRUE(RunUpdate(update));
    EXPECT_EQ(update.view.told, QStringList{"Download|Failure"});
    // The lost link ends an acknowledgement wait at once; it does not run out.
    EXPECT_FALSE(update.view.log.contains(kAckTimeout));
    EXPECT_EQ(Loader().HexLinesReceived(), 40);
    EXPECT_EQ(update.view.closes, 0);
    EXPECT_EQ(update.view.state, kDownloadIdle);
    EXPECT_TRUE(PortHolder().isEmpty());
    // Whichever noticed the hang-up first, a failed write or the receive thread, the link is down.
    EXPECT_TRUE(!rs232c.portOpen || rs232c.linkFault);
}

TEST_F(FirmwareDownloadTest, TheAnnouncementIsAnsweredOnlyWhileWaitingForTheLoader)
{
    const struct
    {
        int state;
        QList<QByteArray> answer;
    } cases[] = {
        {kDownloadIdle, {}},
        {kDownloadWaitingForLoader, {"ErasePage:007", "Download Ready ?"}},
        {kDownloadSending, {}},
        {kDownloadCancelRequested, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(FreshDevice());
        Update update;
        update.download.SetErasePageCount(7);
        update.view.state = c.state;
        Sim().SendRaw("V-QX-Loader Ver.1.00\r\n");
        ASSERT_TRUE(WaitUntil([&] { return !update.view.log.isEmpty(); }, kLinesWaitMs));
        EXPECT_EQ(LinesUpToMarker(), c.answer);
        const bool answered = c.state == kDownloadWaitingForLoader;
        EXPECT_EQ(update.view.endedBoxes, answered ? QList<int>{2} : QList<int>{});
        EXPECT_EQ(update.view.status[3].contains("V-QX-Loader"), answered);
    }
}

TEST_F(FirmwareDownloadTest, RefusedStartsSendNothingAndLeaveState0)
{
    struct Case
    {
        const char* name;
        std::function<void(Update&)> prepare;
        QStringList told;
        bool asked;
        const char* status = ""; // panel 3 afterwards, when it says why
    };
    const QString good = WriteFile("good.Hex", SimFirmwareHex(64));
    const QString device = QString::fromLatin1(modelNames[2]);
    const Case cases[] = {
        {"no link",
         [](Update& u) {
             ClosePort();
             u.view.connectable = false;
         },
         {"Warning|" + device + QString::fromUtf8(kNoLinkText)},
         false},
        {"no file", [](Update& u) { u.view.hexPath.clear(); }, {}, false, kNoHexFileText},
        {"answered No", [](Update& u) { u.view.answerYes = false; }, {}, true},
        {"file gone",
         [this](Update& u) { u.view.hexPath = TempPath("gone.Hex"); },
         {"Warning|Can't open ... " + TempPath("gone.Hex")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        Update update;
        update.view.hexPath = good;
        c.prepare(update);
        update.download.btnDownloadClick();
        EXPECT_EQ(update.view.state, kDownloadIdle);
        EXPECT_EQ(update.view.told, c.told);
        EXPECT_EQ(update.view.asked.size(), c.asked ? 1 : 0);
        EXPECT_TRUE(PortHolder().isEmpty());
        if (*c.status) {
            EXPECT_EQ(update.view.status[3], QLatin1String(c.status));
            EXPECT_EQ(update.view.mainLogClears, 0) << "the log stays";
        }
        if (!rs232c.portOpen) {
            ASSERT_TRUE(OpenPort());
        }
        EXPECT_EQ(LinesUpToMarker(), QList<QByteArray>{});

        // The next press starts again.
        update.view.connectable = true;
        update.view.answerYes = true;
        update.view.hexPath = good;
        Sim().ClearReceived();
        SetLoader([](SimLoader::Options& o) { o.announce = false; });
        update.download.btnDownloadClick();
        EXPECT_EQ(update.view.state, kDownloadWaitingForLoader);
        // No marker here: the loader would answer it with its name, which is its announcement.
        EXPECT_TRUE(Sim().WaitForLines(3, kLinesWaitMs));
        EXPECT_EQ(Sim().ReceivedLines(), (QList<QByteArray>{"DNL:0011", "Ver", "Reset"}));
        // Cancel, and reset to idle: the port is free again.
        update.download.btnDownloadClick();
        EXPECT_EQ(update.view.state, kDownloadCancelRequested);
        update.download.btnDownloadClick();
        EXPECT_EQ(update.view.state, kDownloadIdle);
        EXPECT_EQ(update.view.buttonCaption, "Download");
        EXPECT_FALSE(update.download.tmAutoStart.isActive());
        EXPECT_TRUE(PortHolder().isEmpty());
    }
}

TEST_F(FirmwareDownloadTest, CorruptFilesAreRefusedBeforeAnythingIsSent)
{
    const QByteArray end = QByteArray(kHexEndRecord) + "\r\n";
    const struct
    {
        const char* name;
        QByteArray bytes;
        qint64 sparseSize;
        const char* status;
    } cases[] = {
        {"not HEX", "firmware v2\r\n" + end, 0, "Line 1: does not start with \":\""},
        {"empty", "", 0, "Line 1: the end record \":00000001FF\" is missing"},
        {"no end record", SimFirmwareHex(64).replace(end, ""), 0, "Line 6: the end record"},
        {"binary junk", QByteArray("\x01\x02\x03\xfe\xff", 5), 0, "Line 1: does not start"},
        {"checksum", SimFirmwareHex(64).replace(":10001000", ":10001100"), 0, "Line 3: checksum is wrong"},
        {"long line", ":" + QByteArray(100000, 'A') + "\r\n" + end, 0, "Line 1: is 100001 characters long"},
        {"100 MB", QByteArray(), 100LL * 1024 * 1024, "104857600 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        const QString path = WriteFile("corrupt.Hex", c.bytes);
        if (c.sparseSize > 0) {
            ASSERT_TRUE(QFile::resize(path, c.sparseSize));
        }
        Update update;
        update.view.hexPath = path;
        update.download.btnDownloadClick();
        EXPECT_EQ(update.view.state, kDownloadIdle);
        ASSERT_EQ(update.view.told.size(), 1);
        EXPECT_TRUE(update.view.toldFull[0].startsWith("Warning|" + path + "\n"))
            << qPrintable(update.view.told[0]);
        EXPECT_TRUE(update.view.status[3].startsWith(QString::fromLatin1(c.status)))
            << qPrintable(update.view.status[3]);
        EXPECT_TRUE(update.view.asked.isEmpty());
        EXPECT_TRUE(PortHolder().isEmpty());
        EXPECT_EQ(LinesUpToMarker(), QList<QByteArray>{});
        EXPECT_FALSE(Loader().InLoader());
    }
}

TEST_F(FirmwareDownloadTest, TheFileCheckedIsTheFileSent)
{
    const QByteArray first = SimFirmwareHex(32 * 16);
    const QString path = WriteFile("changing.Hex", first);
    Update update;
    update.view.hexPath = path;
    // Once the update has started, the file on disk is replaced by a corrupt one.
    RunWhen([&] { return update.download.PreparedFile().has_value(); },
            [&] { WriteFile("changing.Hex", "not firmware at all\r\n"); });
    ASSERT_TRUE(RunUpdate(update));
    const QList<QByteArray> wire = LinesUpToMarker();
    EXPECT_EQ(update.view.told, QStringList{"Download|Completed"}) << wire.join(" / ").constData();
    EXPECT_EQ(Loader().Image(), Records(HexTexts(LinesToSend(CutHexLines(first)))));
}

TEST_F(FirmwareDownloadTest, APortHeldByAnotherUserRefusesTheStart)
{
    const PortClaim other(QStringLiteral("register"));
    ASSERT_TRUE(other.Granted());
    Sim().ClearReceived();
    Update update;
    update.view.hexPath = WriteFile("held.Hex", SimFirmwareHex(64));
    update.download.btnDownloadClick();
    EXPECT_EQ(update.view.state, kDownloadIdle);
    EXPECT_EQ(update.view.busy, QStringList{PortBusyText(kFirmwareUser, "register")});
    EXPECT_TRUE(update.view.asked.isEmpty());
    EXPECT_EQ(update.view.mainLogClears, 0);
    EXPECT_EQ(LinesUpToMarker(), QList<QByteArray>{});
}

TEST_F(FirmwareDownloadTest, TheFileRequestClosesABoxAndStartsTheTransferASecondLater)
{
    Update update;
    update.view.hexPath = WriteFile("request.Hex", SimFirmwareHex(64));
    update.view.state = kDownloadCancelRequested;
    Sim().ClearReceived();
    // A request in any state starts the transfer, even after a cancel while waiting for the Loader().
    Sim().SendRaw("Please send [.hex] file\r\n");
    ASSERT_TRUE(WaitUntil([&] { return update.download.tmAutoStart.isActive(); }, kLinesWaitMs));
    EXPECT_EQ(update.view.endedBoxes, QList<int>{1});
    EXPECT_EQ(update.view.cues, QStringList{"chimes"});
    EXPECT_EQ(update.download.tmAutoStart.interval(), 1000);
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return update.view.Reported(); }, kUpdateWaitMs));
    EXPECT_EQ(Sim().ReceivedLines().value(0), "AckLno:150");
}

TEST_F(FirmwareDownloadTest, AnotherFileChosenWhileWaitingChangesNeitherTheEraseNorTheImage)
{
    const QByteArray first = SimFirmwareHex(1024 + 16); // last record at 0x0400: 2 pages
    Update update;
    update.view.hexPath = WriteFile("first.Hex", first);
    update.download.btnDownloadClick();
    ASSERT_EQ(update.view.state, kDownloadWaitingForLoader);
    // The user chooses another file before the loader has announced itself.
    update.view.hexPath = WriteFile("second.Hex", SimFirmwareHex(8 * 1024));
    update.download.SetErasePageCount(update.download.CountErasePages(update.view.hexPath));
    ASSERT_TRUE(WaitUntil([&] { return update.view.Reported() && !update.download.Busy(); }, kUpdateWaitMs));
    const QList<QByteArray> wire = LinesUpToMarker();
    EXPECT_TRUE(wire.contains("ErasePage:002")) << wire.join(" / ").constData();
    EXPECT_EQ(update.view.told, QStringList{"Download|Completed"});
    EXPECT_EQ(Loader().Image(), Records(HexTexts(LinesToSend(CutHexLines(first)))));
}

TEST_F(FirmwareDownloadTest, ARetryAfterAFailedUpdateGoesOnWithTheLoaderAndWritesTheWholeImage)
{
    struct Case
    {
        const char* name;
        std::function<void(SimLoader::Options&)> fault;
        QStringList told;
        DownloadFailure::Kind kind;
    };
    const Case cases[] = {
        // The loader stops taking records.
        {"an error at line 40", [](SimLoader::Options& o) { o.errorAtLine = 40; }, {"Download|Failure"},
         DownloadFailure::Kind::LoaderError},
        // The loader still waits for records: it reads the retry's "DNL:0011" as one and says "error".
        {"no acknowledgement after line 150", [](SimLoader::Options& o) { o.dropAckAfterLine = 150; },
         {"Download|Failure"}, DownloadFailure::Kind::AckTimeout},
        {"an error in place of the erase", [](SimLoader::Options& o) { o.eraseError = true; },
         {"Download|Failure"}, DownloadFailure::Kind::EraseError},
        // The loader started without a word; the user gave up the update that waited for it, which
        // asked "V" and reports where the device is.
        {"no announcement, given up", [](SimLoader::Options& o) { o.announce = false; }, {"Download|Failure"},
         DownloadFailure::Kind::NeverAsked},
    };
    const QByteArray hex = SimFirmwareHex(400 * 16);
    const QList<QByteArray> lines = HexTexts(LinesToSend(CutHexLines(hex)));
    const QList<QByteArray> expected =
        QList<QByteArray>{"DNL:0011", "Ver", ErasePageCommand(CountErasePagesIn(hex).pages), "Download Ready ?",
                          "AckLno:150"} +
        lines + QList<QByteArray>{"Reset", "V"};
    for (const LoaderKind& kind : kLoaderKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            ASSERT_TRUE(FreshDevice());
            SetLoader([&](SimLoader::Options& o) {
                o.reannounceOnReset = kind.reannounce;
                c.fault(o);
            });
            const QString path = WriteFile("retry.Hex", hex);
            {
                Update failed;
                failed.view.hexPath = path;
                if (c.kind == DownloadFailure::Kind::NeverAsked) {
                    failed.download.btnDownloadClick();
                    ASSERT_TRUE(WaitUntil([&] { return Loader().InLoader() && !failed.download.Busy(); },
                                          kLinesWaitMs));
                    failed.download.btnDownloadClick(); // cancel
                    failed.download.btnDownloadClick(); // back to rest
                    EXPECT_EQ(failed.view.state, kDownloadIdle);
                } else {
                    ASSERT_TRUE(RunUpdate(failed));
                }
                EXPECT_EQ(failed.view.told, c.told);
                EXPECT_EQ(failed.download.Failure().kind, c.kind);
                EXPECT_TRUE(PortHolder().isEmpty());
            }
            ASSERT_TRUE(Loader().InLoader()) << "the device is left in its boot loader";
            ASSERT_FALSE(Loader().ImageComplete());
            SettleAndForget();
            SetLoader([&](SimLoader::Options& o) { o.reannounceOnReset = kind.reannounce; });
            const int loaderStarts = Loader().LoaderStarts();

            Update retry;
            retry.view.hexPath = path;
            ASSERT_TRUE(RunUpdate(retry));
            EXPECT_EQ(retry.view.told, QStringList{"Download|Completed"});
            EXPECT_EQ(retry.download.Failure().kind, DownloadFailure::Kind::None);
            EXPECT_EQ(Shown(LinesUpToMarker()), Shown(expected)) << "no \"Reset\" before the transfer";
            EXPECT_EQ(Loader().Image(), Records(lines));
            EXPECT_TRUE(Loader().ImageComplete());
            EXPECT_FALSE(Loader().InLoader()) << "the device runs the new firmware";
            EXPECT_EQ(Loader().LoaderStarts(), loaderStarts) << "the update went on with the loader there";
            for (const SimLoader::Ack& ack : Loader().Acks())
                EXPECT_TRUE(ack.waitedFor) << ack.afterLine;
        }
    }
}

TEST_F(FirmwareDownloadTest, AnErrorAfterTheEraseRequestEndsTheUpdateWithFailureAndNoReset)
{
    SetLoader([](SimLoader::Options& o) { o.eraseError = true; });
    const QByteArray hex = SimFirmwareHex(64 * 16);
    Update update;
    update.view.hexPath = WriteFile("erase.Hex", hex);
    ASSERT_TRUE(RunUpdate(update));
    const TestView& view = update.view;
    EXPECT_EQ(view.told, QStringList{"Download|Failure"});
    EXPECT_EQ(view.cues, QStringList{"failure"});
    EXPECT_TRUE(view.status[3].startsWith("Failure: "));
    EXPECT_FALSE(view.erasing) << "\"Now Erasing ...\" is taken down";
    EXPECT_EQ(view.state, kDownloadIdle);
    EXPECT_EQ(view.closes, 0);
    EXPECT_FALSE(update.download.tmAutoStart.isActive());
    EXPECT_TRUE(PortHolder().isEmpty()) << "the port is free again";
    const DownloadFailure& failure = update.download.Failure();
    EXPECT_EQ(failure.kind, DownloadFailure::Kind::EraseError);
    EXPECT_EQ(failure.loaderLine, "Flash erase error");
    EXPECT_EQ(DownloadFailureText(failure),
              "the boot loader reported an error after it was asked to erase, before any line was sent: "
              "\"Flash erase error\"; " +
                  QString::fromUtf8(kLeftInLoaderText));
    EXPECT_EQ(Shown(LinesUpToMarker()),
              Shown(QList<QByteArray>{"DNL:0011", "Ver", "Reset", ErasePageCommand(CountErasePagesIn(hex).pages),
                                      "Download Ready ?"}));
    EXPECT_TRUE(Loader().InLoader());
    EXPECT_EQ(Loader().HexLinesReceived(), 0);
}

TEST_F(FirmwareDownloadTest, ARequestForTheFileFromBeforeTheStartsResetSendsNothing)
{
    // The loader that the "Reset" starts says nothing; a request for the file made before that
    // "Reset" (by a loader the device has since left) arrives just after it. The device acknowledges
    // whatever it is sent, so a transfer now would be reported completed with nothing stored.
    SetLoader([](SimLoader::Options& o) { o.announce = false; });
    Sim().SetLineObserver([this](const QByteArray& line) {
        if (line == "Reset")
            Sim().SendRaw("Please send [.hex] file\r\n");
    });
    Update update;
    update.view.hexPath = WriteFile("stale.Hex", SimFirmwareHex(64 * 16));
    update.download.btnDownloadClick();
    ASSERT_TRUE(WaitUntil([&] { return update.view.log.contains("Please send [.hex] file"); }, kLinesWaitMs));
    Sim().SetLineObserver({});
    EXPECT_FALSE(update.download.tmAutoStart.isActive());
    EXPECT_TRUE(update.view.cues.isEmpty());
    EXPECT_EQ(update.view.state, kDownloadWaitingForLoader);
    update.download.btnDownloadClick();
    update.download.btnDownloadClick();
    EXPECT_EQ(update.view.state, kDownloadIdle);
    // Given up after "Reset": "V" tells where the device is (its loader, waiting for the file).
    EXPECT_EQ(update.view.told, QStringList{"Download|Failure"});
    EXPECT_EQ(update.download.Failure().kind, DownloadFailure::Kind::NeverAsked);
    EXPECT_EQ(update.download.Failure().where, DeviceWhere::Loader);
    EXPECT_EQ(Shown(LinesUpToMarker()), Shown(QList<QByteArray>{"DNL:0011", "Ver", "Reset", "V"}));
    EXPECT_EQ(Loader().HexLinesReceived(), 0);
}

TEST_F(FirmwareDownloadTest, TheTransferNeverRunsInsideTheHandlingOfAReceivedLine)
{
    const QByteArray hex = SimFirmwareHex(400 * 16);
    Update update;
    update.view.hexPath = WriteFile("handover.Hex", hex);
    // The timer fires from the event processing of the file request's own handling.
    bool firedInside = false;
    update.view.onLog = [&](const QString& line) {
        if (line.contains("Please send [.hex] file") && InsideHandOver()) {
            firedInside = true;
            update.download.tmAutoStartTimer();
        }
    };
    ASSERT_TRUE(RunUpdate(update));
    ASSERT_TRUE(firedInside);
    EXPECT_EQ(update.view.told, QStringList{"Download|Completed"});
    EXPECT_EQ(update.view.eventsInsideHandOver, 0);
    EXPECT_FALSE(update.view.log.contains(kAckTimeout));
    const QList<QByteArray> lines = HexTexts(LinesToSend(CutHexLines(hex)));
    EXPECT_EQ(Shown(LinesUpToMarker()),
              Shown(QList<QByteArray>{"DNL:0011", "Ver", "Reset", ErasePageCommand(CountErasePagesIn(hex).pages),
                                      "Download Ready ?", "AckLno:150"} +
                    lines + QList<QByteArray>{"Reset", "V"}));
    EXPECT_EQ(Loader().Image(), Records(lines));
    ASSERT_EQ(Loader().Acks().size(), 2);
    for (const SimLoader::Ack& ack : Loader().Acks())
        EXPECT_TRUE(ack.waitedFor) << ack.afterLine;
    EXPECT_FALSE(Loader().InLoader());
}

TEST_F(FirmwareDownloadTest, AnUpdateStartsAndCompletesWhileTheDeviceTalksAllTheTime)
{
    const QByteArray hex = SimFirmwareHex(400 * 16);
    Update update;
    update.view.hexPath = WriteFile("stream.Hex", hex);
    // From before the start until the transfer is past its first acknowledgement.
    SimTextStream stream(Sim(), [this] { return Loader().HexLinesReceived() > 160; });
    ASSERT_TRUE(WaitUntil([&] { return stream.Lines() > 100; }, kLinesWaitMs));
    // Lines handled while the transfer's timer ran, and while the transfer ran.
    int whileTimerRan = 0;
    int whileTransferRan = 0;
    update.view.onLog = [&](const QString& line) {
        if (!line.startsWith(QLatin1String(SimTextStream::kText)))
            return;
        whileTimerRan += update.download.tmAutoStart.isActive() ? 1 : 0;
        whileTransferRan += update.download.TransferRunning() ? 1 : 0;
    };
    ASSERT_TRUE(RunUpdate(update));
    stream.Stop();
    EXPECT_EQ(update.view.told, QStringList{"Download|Completed"});
    EXPECT_FALSE(update.view.log.contains(kAckTimeout));
    EXPECT_EQ(update.view.eventsInsideHandOver, 0);
    EXPECT_GT(whileTimerRan, 0);
    EXPECT_GT(whileTransferRan, 0);
    const QList<QByteArray> wire = LinesUpToMarker();
    EXPECT_EQ(wire.mid(wire.size() - 2), (QList<QByteArray>{"Reset", "V"}));
    EXPECT_EQ(Loader().Image(), Records(HexTexts(LinesToSend(CutHexLines(hex)))));
    EXPECT_TRUE(Loader().ImageComplete());
    EXPECT_FALSE(Loader().InLoader());
}

// "Completed" only from what the device took and confirmed: every case runs a whole update against
// the simulator's boot loader and checks the loader's image and mode afterwards.
TEST_F(FirmwareDownloadTest, TheEndIsConfirmedBeforeCompleted)
{
    using Kind = DownloadFailure::Kind;
    struct Case
    {
        const char* name;
        int dataRecords;
        // The fault, given the number of HEX lines of the file.
        std::function<void(SimLoader::Options&, int lines)> fault;
        DownloadOutcome outcome;
        Kind kind;
        bool inLoader, imageComplete;
        int resets; // "Reset" lines on the wire: the start's, and the one after a whole transfer
        const char* text; // part of the result's detail
    };
    const Case cases[] = {
        {"whole update", 200, [](SimLoader::Options&, int) {}, DownloadOutcome::Completed, Kind::None, false,
         true, 2, "the device runs V-QX-HV55"},
        {"error on line 5 of a short file", 40, [](SimLoader::Options& o, int) { o.errorAtLine = 5; },
         DownloadOutcome::Failed, Kind::LoaderError, true, false, 1, "Hex record error at line 5"},
        {"error after the last 150-line acknowledgement", 400,
         [](SimLoader::Options& o, int lines) { o.errorAtLine = lines - 2; }, DownloadOutcome::Failed,
         Kind::LoaderError, true, false, 1, "waits in its boot loader without whole firmware"},
        {"error on the end record", 400, [](SimLoader::Options& o, int lines) { o.errorAtLine = lines; },
         DownloadOutcome::Failed, Kind::LoaderError, true, false, 1, "after the end record"},
        {"announcement during the transfer", 400, [](SimLoader::Options& o, int) { o.announceAtLine = 160; },
         DownloadOutcome::Failed, Kind::LoaderRestarted, true, false, 1, "restarted during the transfer"},
        {"no answer to V after Reset", 40, [](SimLoader::Options& o, int) { o.silentAfterReset = true; },
         DownloadOutcome::Failed, Kind::NotBack, false, true, 2, "nothing answered \"V\""},
        {"the loader still answers after Reset", 40, [](SimLoader::Options& o, int) { o.stayOnReset = true; },
         DownloadOutcome::Failed, Kind::StillInLoader, true, true, 2, "its boot loader still answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        const QByteArray hex = SimFirmwareHex(c.dataRecords * 16);
        const int lines = static_cast<int>(LinesToSend(CutHexLines(hex)).size());
        SetLoader([&](SimLoader::Options& o) { c.fault(o, lines); });
        Update update;
        update.view.hexPath = WriteFile("confirm.Hex", hex);
        ASSERT_TRUE(RunUpdate(update));
        EXPECT_EQ(update.download.Outcome(), c.outcome);
        EXPECT_EQ(update.download.Failure().kind, c.kind);
        EXPECT_EQ(Loader().InLoader(), c.inLoader);
        EXPECT_EQ(Loader().ImageComplete(), c.imageComplete);
        const QString detail = update.download.ResultDetail();
        EXPECT_TRUE(detail.contains(QLatin1String(c.text))) << qPrintable(detail);
        // Box and status bar say the same: the result, why and where the device is.
        const QString result = c.outcome == DownloadOutcome::Completed ? "Completed" : "Failure";
        EXPECT_EQ(update.view.toldFull, QStringList{"Download|" + result + "\n" + detail});
        EXPECT_EQ(update.view.status[3], result + ": " + detail);
        EXPECT_EQ(update.view.closes, c.outcome == DownloadOutcome::Completed ? 1 : 0);
        if (c.outcome == DownloadOutcome::Completed) {
            EXPECT_EQ(update.download.DeviceVersion().left(9), "V-QX-HV55");
        }
        EXPECT_EQ(Loader().Silent(), c.kind == Kind::NotBack);
        // No "Reset" onto an image the loader did not take whole; the wire shows what went out.
        Sim().SetSilent(false);
        EXPECT_EQ(Sim().ReceivedLines().count("Reset"), c.resets);
        EXPECT_TRUE(PortHolder().isEmpty());
    }
}

// A full stop inside the restarted loader's announcement is no acknowledgement: the 150-line wait
// does not end on it, and the announcement fails the update.
TEST_F(FirmwareDownloadTest, AnAnnouncementAtALine150IsNoAcknowledgement)
{
    SetLoader([](SimLoader::Options& o) { o.announceAtLine = 150; });
    Update update;
    update.view.hexPath = WriteFile("announce.Hex", SimFirmwareHex(400 * 16));
    ASSERT_TRUE(RunUpdate(update));
    EXPECT_EQ(update.download.Outcome(), DownloadOutcome::Failed);
    EXPECT_EQ(update.download.Failure().kind, DownloadFailure::Kind::LoaderRestarted);
    EXPECT_EQ(Loader().HexLinesReceived(), 150) << "nothing went out after the announcement";
    EXPECT_TRUE(Loader().InLoader());
    EXPECT_FALSE(Loader().ImageComplete());
}

// Download pressed while the lines go out asks first; Yes stops without "Reset" and says where the
// device is, No lets the update finish.
TEST_F(FirmwareDownloadTest, CancelDuringTheTransferAsksAndStopsWithoutReset)
{
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ASSERT_TRUE(FreshDevice());
        Update update;
        update.view.hexPath = WriteFile("cancel.Hex", SimFirmwareHex(300 * 16));
        RunWhen([this] { return Loader().HexLinesReceived() >= 40; },
                [&] {
                    update.view.answerYes = yes;
                    update.download.btnDownloadClick();
                });
        ASSERT_TRUE(RunUpdate(update));
        ASSERT_EQ(update.view.asked.size(), 2); // the start's question and the stop's
        EXPECT_EQ(update.view.asked.last(), "Download|" + QString::fromUtf8(kStopTransferQuestion));
        EXPECT_EQ(update.download.Outcome(), yes ? DownloadOutcome::Cancelled : DownloadOutcome::Completed);
        EXPECT_EQ(Loader().InLoader(), yes);
        EXPECT_EQ(Loader().ImageComplete(), !yes);
        EXPECT_EQ(Sim().ReceivedLines().count("Reset"), yes ? 1 : 2);
        if (yes) {
            EXPECT_TRUE(update.view.status[3].startsWith("Cancel: stopped by the user after line "));
            EXPECT_TRUE(update.view.status[3].endsWith(QString::fromUtf8(kLeftInLoaderText)));
        }
    }
}
