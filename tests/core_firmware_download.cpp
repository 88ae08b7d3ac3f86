// The firmware update sequence against the simulated device and its boot loader over a real
// pseudo-terminal: the whole update, cancel, the loader's faults, the announcement by state, and the
// files refused before anything is sent. The bytes on the wire are checked on the simulator's side.

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "firmware/FirmwareDownload.h"
#include "link/DeviceModel.h"
#include "link/Link.h"
#include "link/PortClaim.h"
#include "link/Rs232c.h"
#include "link/Settings.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"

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
    void Tell(const QString& caption, const QString& text) override { told << caption + "|" + text; }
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
    void AppendLog(const QString& line) override { log << line; }
    void CloseWindow() override
    {
        ++closes;
        // A hidden window leaves the firmware update mode of the reply routing.
        if (target)
            target->shown = false;
    }
    void ProcessPendingEvents() override
    {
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

    int connectionChecks = 0, mainLogClears = 0, closes = 0;
    QStringList asked, told, cues, log, busy, addresses;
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

QByteArray ErasePageCommand(int pages)
{
    return QString::asprintf("ErasePage:%03d", pages).toLatin1();
}

// The 1-based number of the line after the data line whose address text is shown.
int LineAfterAddress(const QList<HexLine>& lines, const QString& shown)
{
    QByteArray upper;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const HexLineKind kind = ClassifyHexLine(lines[i].text);
        if (kind == HexLineKind::Upper)
            upper = HexUpperText(lines[i].text);
        else if (kind == HexLineKind::Data &&
                 QString::fromLatin1(HexAddressText(upper, lines[i].text)) == shown)
            return static_cast<int>(i) + 2;
    }
    return -1;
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

  private:
    SimDevice device_;
    std::unique_ptr<SimLoader> loader_;
};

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
        bool announce;
        int drop, error, hangUp;
    } cases[] = {
        {"no-announce", true, false, 0, 0, 0}, {"drop-ack:150", true, true, 150, 0, 0},
        {"error:40", true, true, 0, 40, 0},    {"hang-up:7", true, true, 0, 0, 7},
        {"error:0", false, true, 0, 0, 0},     {"error:x", false, true, 0, 0, 0},
        {"mute:3", false, true, 0, 0, 0},      {"drop-ack", false, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        SimLoader::Options options;
        EXPECT_EQ(ParseSimLoaderFault(c.spec, options), c.ok);
        EXPECT_EQ(options.announce, c.announce);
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
        expected << "Reset";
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
        EXPECT_EQ(view.status[3], "Completed");
        EXPECT_EQ(view.closes, c.paneVisible ? 0 : 1);
        // With the terminal pane shown every HEX line is logged before it is sent.
        int loggedRecords = 0;
        for (const QString& line : view.log)
            loggedRecords += line.startsWith(QLatin1Char(':')) ? 1 : 0;
        EXPECT_EQ(loggedRecords, c.paneVisible ? Records(lines).size() : 0);
        EXPECT_FALSE(view.log.contains(kAckTimeout));
        EXPECT_EQ(view.state, kDownloadIdle);
        EXPECT_EQ(view.buttonCaption, "Busy");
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

TEST_F(FirmwareDownloadTest, CancelDuringSendingStopsAfterTheCurrentLineAndResets)
{
    const QByteArray hex = SimFirmwareHex(600 * 16);
    const QList<HexLine> lines = LinesToSend(CutHexLines(hex));
    Update update;
    update.view.hexPath = WriteFile("cancel.Hex", hex);
    int nextLine = -1;
    RunWhen([this] { return Loader().HexLinesReceived() >= 40; },
            [&] {
                // Pressed while a line is being sent: that line is the last.
                nextLine = LineAfterAddress(lines, update.view.status[2]);
                update.download.btnDownloadClick();
            });
    ASSERT_TRUE(RunUpdate(update));
    ASSERT_GT(nextLine, 40);
    const QList<QByteArray> wire = LinesUpToMarker();
    ASSERT_FALSE(wire.isEmpty());
    EXPECT_EQ(wire.last(), "Reset");
    EXPECT_EQ(Loader().HexLinesReceived(), nextLine);
    EXPECT_EQ(Loader().Image(), HexTexts(lines.mid(0, nextLine)));
    EXPECT_EQ(update.view.told, QStringList{"Download|Cancel"});
    EXPECT_EQ(update.view.cues, (QStringList{"chimes", "failure"}));
    EXPECT_EQ(update.view.closes, 1);
    EXPECT_EQ(update.view.state, kDownloadIdle);
    EXPECT_TRUE(PortHolder().isEmpty());
}

TEST_F(FirmwareDownloadTest, LoaderFaultsEndTheTransferWithFailureAndNoReset)
{
    struct Case
    {
        const char* name;
        std::function<void(SimLoader::Options&)> fault;
        int minLines, maxLines; // HEX lines the loader receives
        bool ackTimeout;
    };
    const Case cases[] = {
        // The transfer stops at the latest at the next acknowledgement wait.
        {"error at line 40", [](SimLoader::Options& o) { o.errorAtLine = 40; }, 40, 150, false},
        {"no acknowledgement after line 150", [](SimLoader::Options& o) { o.dropAckAfterLine = 150; }, 150,
         150, true},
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
        EXPECT_EQ(update.view.status[3], "Failure");
        EXPECT_EQ(update.view.log.contains(kAckTimeout), c.ackTimeout);
        EXPECT_EQ(wire.count("Reset"), 1) << "only the one that started the loader";
        EXPECT_GE(Loader().HexLinesReceived(), c.minLines);
        EXPECT_LE(Loader().HexLinesReceived(), c.maxLines);
        EXPECT_TRUE(Loader().InLoader());
        EXPECT_EQ(update.view.closes, 0);
        EXPECT_EQ(update.view.state, kDownloadIdle);
        EXPECT_TRUE(PortHolder().isEmpty());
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
        {"no file", [](Update& u) { u.view.hexPath.clear(); }, {}, false},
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
        EXPECT_TRUE(update.view.told[0].startsWith("Warning|" + path + "\n"))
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
