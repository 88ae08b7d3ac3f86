// Register, read back, the test fires and the typed command, run against the simulated device over a
// real pseudo-terminal; the bytes on the wire are checked on the simulator's side.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QStringList>

#include "base/AtomicFile.h"
#include "device/DeviceOperation.h"
#include "editor/LayoutFile.h"
#include "editor/TableDocument.h"
#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/PortClaim.h"
#include "link/ReplyTarget.h"
#include "config/Rs232c.h"
#include "sim/SimDevice.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"

namespace {

// Upper bound for waiting on the simulator to have received the lines; ends as soon as they are there.
constexpr int kLinesWaitMs = 20000;

// The window as the operations see it: the table document (with unsaved edits unless told
// otherwise), the boxes (answered Yes unless told otherwise), the log and the progress; the reply
// routing's read-back mode; the link's reports. The selections the document makes are recorded from
// its signals, as the window's grids see them.
class TestView : public DeviceOperationView, public ReplyTarget, public LinkView
{
  public:
    TestView()
    {
        document.SetEdited(true);
        QObject::connect(&document, &TableDocument::selectedEntryChanged, &document,
                         [this](int entry) { transmitRowsSelected << entry; });
        QObject::connect(&document, &TableDocument::currentKeyCellChanged, &document, [this](int, int r) {
            if (document.RegisterRunning())
                keyRowsSelectedWhileRegistering << r;
            else
                ++keySelectionsOutsideRegister;
        });
    }

    bool CheckConnected() override
    {
        ++connectionChecks;
        return OpenPort();
    }
    bool Ask(const QString& caption, const QString& text) override
    {
        asked << caption + "|" + text;
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Tell(const QString& caption, const QString& text) override
    {
        told << caption + "|" + text;
        if (onTell)
            onTell();
    }
    void Log(const QString& line) override { log << line; }
    void ReportProblem(const QString& text) override { problems << text; }
    void ReportResult(const QString& text) override { results << text; }
    bool ServiceMode() const override { return serviceMode; }
    void ShowProgress(int done, int total, const QString& what) override
    {
        progress << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(what);
    }
    bool WriteLayoutFile(const QString& path) override
    {
        layoutWrites << path;
        return writeLayouts && WriteFileAtomically(path, FormatLayoutFile(document.KeyTable()));
    }
    void AddSendHistory(const QString& text) override
    {
        if (!history.contains(text))
            history << text;
    }

    bool ReadBackRunning() const override { return document.ReadBackRunning(); }
    void HandleKeyLine(const QByteArray& line) override { ::HandleKeyLine(line); }
    int RecvLogLineCount() const override { return static_cast<int>(recvLog.size()); }
    void ClearRecvLog() override { recvLog.clear(); }
    void AppendRecvLog(const QString& line) override { recvLog << line; }

    void ShowLinkText(const QString&) override {}
    void ShowPortBusy(const QString& text) override { busy << text; }
    // As the main window does: probe the port and close it when the fault stays, then tell the
    // running operation.
    void LinkLost() override
    {
        ++linkLosses;
        if (probeOnLinkLost && rs232c.portOpen && !rs232c.recvRunning) {
            SendCommand(QByteArray());
            if (rs232c.linkFault)
                ClosePort();
        }
        DeviceLinkLost();
    }

    // The selections made while a test set the document up are not the operation's.
    void ForgetSelections()
    {
        transmitRowsSelected.clear();
        keyRowsSelectedWhileRegistering.clear();
        keySelectionsOutsideRegister = 0;
    }

    TableDocument document;
    bool serviceMode = false;
    bool probeOnLinkLost = false;
    bool writeLayouts = true; // false: the layout file is named but not written
    std::deque<bool> answers;
    std::function<void()> onTell;

    int connectionChecks = 0;
    int linkLosses = 0;
    QStringList asked, told, log, problems, results, recvLog, busy, history, layoutWrites, progress;
    QList<int> transmitRowsSelected;
    QList<int> keyRowsSelectedWhileRegistering;
    int keySelectionsOutsideRegister = 0;
};

QString Caption(const char* text)
{
    return QString::fromUtf8(kConfirmCaption) + "|" + QString::fromUtf8(text);
}

QByteArray Printed(const char* format, int a, int b = 0, int c = 0)
{
    return QString::asprintf(format, a, b, c).toLatin1();
}

// The expected wire, written out from the formats the device reads.
QByteArray ExpectedSlot(const QString& cell)
{
    if (cell.isEmpty())
        return ",---(--:--)";
    return Printed(",%03d(%02d:%02d)", cell.left(3).toInt(), cell.mid(5, 2).toInt(), cell.mid(9, 2).toInt());
}

QByteArray ExpectedKeyRow(const TableDocument& document, int r)
{
    QByteArray line = Printed("Kdata:%02d", r);
    for (const QString& cell : document.Keys()[static_cast<size_t>(r - 1)])
        line += ExpectedSlot(cell);
    return line;
}

QList<QByteArray> ExpectedFieldLines(const TransmitEntry& e)
{
    QList<QByteArray> lines = {Printed("Twc:%03d", e.Twc), Printed("Twb:%03d", e.Twb),
                               Printed("Twr:%03d", e.Twr)};
    for (int k = 0; k < kTwpPairCount; ++k) {
        lines << Printed("Twp:%X:%05d,%06d", k, e.TwpFirst[k], e.TwpSecond[k]);
        if (e.TwpFirst[k] == 0 && e.TwpSecond[k] == 0)
            break;
    }
    QByteArray digits;
    for (int j = 0; j < e.Twb; ++j)
        digits += QByteArray::number(e.Twd[j], 16).toUpper();
    if (e.Twb % 2 != 0)
        digits += digits.right(1);
    lines << "Twd:" + digits;
    return lines;
}

// A register's lines; a completed one reads the key table back ("Kload") before it ends.
QList<QByteArray> ExpectedRegister(const TableDocument& document, bool withKsave = true, bool withCheck = true)
{
    QList<QByteArray> lines = {"Setup:KYSET"};
    for (int r = 1; r <= kKeyCount; ++r)
        lines << ExpectedKeyRow(document, r);
    if (withKsave)
        lines << "Ksave";
    for (int n = 1; n <= kTransmitEntryCount; ++n) {
        const TransmitEntry& e = document.Record(n);
        if (e.Twc != 0)
            lines << ExpectedFieldLines(e) << Printed("Tws:%03d", n);
    }
    if (withKsave && withCheck)
        lines << "Kload";
    lines << "Setup:EXIT";
    return lines;
}

// The progress a register shows: the 70 key rows, then the used entries in ascending order.
QStringList ExpectedProgress(const QList<int>& usedEntries)
{
    const qsizetype total = kKeyCount + usedEntries.size();
    QStringList progress;
    for (int r = 1; r <= kKeyCount; ++r)
        progress << QStringLiteral("%1/%2 key %3").arg(r).arg(total).arg(r);
    for (qsizetype k = 0; k < usedEntries.size(); ++k)
        progress << QStringLiteral("%1/%2 entry %3").arg(kKeyCount + k + 1).arg(total).arg(usedEntries[k]);
    return progress;
}

// Key r's steps from step 1; the steps after them empty.
void SetKeyRow(TableDocument& document, int r, const QStringList& steps)
{
    for (int c = 1; c <= kStepCount; ++c)
        document.SetKeyCell(c, r, c <= steps.size() ? steps[c - 1] : QString());
}

// Every key has steps (key r has r % 9 of them, so some have none and some all eight).
void FillKeys(TableDocument& document)
{
    TableDocument::KeyCells cells;
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c) {
            QString& cell = cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
            cell = c <= r % 9 ? QString::asprintf("%03d(F%02d:W%02d)", (r * 8 + c) % 200 + 1,
                                                  (r + c) % 99 + 1, r * c % 100)
                              : QString();
        }
    }
    // The example row: step 1 001(F03:W01), step 2 012(F01:W15), the rest empty.
    cells[0] = {"001(F03:W01)", "012(F01:W15)", "", "", "", "", "", ""};
    document.SetKeyCells(cells);
}

// Changes the document's transmit table through a copy, as a file read replaces it.
void EditTransmitTable(TableDocument& document, const std::function<void(TransmitTableData&)>& edit)
{
    const auto data = std::make_unique<TransmitTableData>(document.TransmitTable());
    edit(*data);
    document.SetTransmitTable(*data);
}

// Entry n: from no pair to all sixteen, odd and even digit counts, Twb 0 included.
void FillEntry(TransmitTableData& table, int n)
{
    TransmitEntry& e = table.records[static_cast<size_t>(n - 1)];
    e = TransmitEntry{};
    e.Twc = n;
    e.Twb = n % 64;
    e.Twr = n * 7 % 1000;
    const int pairs = n % 17;
    for (int k = 0; k < pairs; ++k) {
        e.TwpFirst[static_cast<size_t>(k)] = n * 100 + k;
        e.TwpSecond[static_cast<size_t>(k)] = n * 1000 + k + 1;
    }
    for (int j = 0; j < e.Twb; ++j)
        e.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>((n + j) % 16);
    table.cells[static_cast<size_t>(n - 1)] = {QStringLiteral("entry %1").arg(n), QStringLiteral("ok"),
                                               QStringLiteral("A"), QStringLiteral("3")};
}

void FillExampleEntry(TransmitTableData& table)
{
    TransmitEntry& e = table.records[0];
    e = TransmitEntry{};
    e.Twc = 38;
    e.Twb = 5;
    e.Twr = 2;
    e.TwpFirst[0] = 560;
    e.TwpSecond[0] = 1690;
    e.TwpFirst[1] = 560;
    e.TwpSecond[1] = 560;
    const uint8_t digits[] = {0, 1, 0, 1, 1};
    std::copy(std::begin(digits), std::end(digits), e.Twd.begin());
}

class DeviceSequenceTest : public SimFixture
{
  protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        UseDevice({});
        ResetLinkState(SimLink());
        deviceName = modelNames[2];
        FreshView();
        view->document.SetTableFile(TempPath("table.Csv"));
    }
    void TearDown() override
    {
        ClosePort();
        SetReplyTarget(nullptr);
        SetLinkView(nullptr);
        SimFixture::TearDown();
        device.reset();
    }

    // A new window for the next case: nothing recorded, a new document.
    void FreshView()
    {
        view = std::make_unique<TestView>();
        SetReplyTarget(view.get());
        SetLinkView(view.get());
    }

    void UseDevice(SimDevice::Options options)
    {
        auto fresh = std::make_unique<SimDevice>(options);
        fresh->Attach(Sim());
        device = std::move(fresh);
    }

    void FillFullTable()
    {
        FillKeys(view->document);
        EditTransmitTable(view->document, [](TransmitTableData& table) {
            for (int n = 1; n <= kTransmitEntryCount; ++n)
                FillEntry(table, n);
            FillExampleEntry(table);
        });
    }

    // A small table: every key filled by FillKeys, entries 2 and 5 used.
    void FillSmallTable()
    {
        FillKeys(view->document);
        EditTransmitTable(view->document, [](TransmitTableData& table) {
            FillEntry(table, 2);
            FillEntry(table, 5);
        });
    }

    // The lines the simulator has received once it has at least count of them.
    QList<QByteArray> WireAfter(qsizetype count)
    {
        Sim().WaitForLines(static_cast<int>(count), kLinesWaitMs);
        return Sim().ReceivedLines();
    }

    QString LayoutPath() const { return TempPath("table.VQX"); }

    std::unique_ptr<TestView> view;
    std::unique_ptr<SimDevice> device;
};

QList<QByteArray> KeyRowPrefix(const TableDocument& document, int rows)
{
    QList<QByteArray> lines = {"Setup:KYSET"};
    for (int r = 1; r <= rows; ++r)
        lines << ExpectedKeyRow(document, r);
    return lines;
}

} // namespace

TEST_F(DeviceSequenceTest, RegisterOfAFullyUsedTable)
{
    FillFullTable();
    // The user was on key 9 (no steps) with entry 9 selected.
    view->document.SelectKeyCell(1, 9);
    view->document.SelectEntry(9);
    view->ForgetSelections();
    const QList<QByteArray> expected = ExpectedRegister(view->document);

    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Completed);

    const QList<QByteArray> wire = WireAfter(expected.size());
    ASSERT_EQ(wire.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        ASSERT_EQ(wire[i], expected[i]) << "line " << i;
    // The example lines, as the device reads them.
    EXPECT_EQ(wire[1],
              "Kdata:01,001(03:01),012(01:15),---(--:--),---(--:--),---(--:--),---(--:--),---(--:--),"
              "---(--:--)");
    EXPECT_EQ(wire.mid(72, 8),
              (QList<QByteArray>{"Twc:038", "Twb:005", "Twr:002", "Twp:0:00560,001690", "Twp:1:00560,000560",
                                 "Twp:2:00000,000000", "Twd:010111", "Tws:001"}));

    // The device holds what was sent.
    for (int r = 1; r <= kKeyCount; ++r)
        EXPECT_EQ(device->KeyRow(r), ExpectedKeyRow(view->document, r)) << r;
    for (int n = 1; n <= kTransmitEntryCount; ++n)
        EXPECT_EQ(device->Entry(n), ExpectedFieldLines(view->document.Record(n))) << n;

    // The window's side: the question, the result, the layout file beside the table file, the log
    // of the key rows, the progress and the selections walking with it.
    EXPECT_EQ(view->asked, QStringList{Caption(kRegisterQuestion)});
    EXPECT_EQ(view->told, QStringList{Caption(kRegisterDone)});
    EXPECT_EQ(view->results, QStringList{"Register completed: the key table read back and equal, key by key; entries "
                                         "1-200 acknowledged line by line"});
    EXPECT_TRUE(view->problems.isEmpty());
    EXPECT_EQ(view->layoutWrites, QStringList{LayoutPath()});
    QByteArray layout;
    ASSERT_TRUE(ReadWholeFile(LayoutPath(), &layout));
    EXPECT_EQ(layout, FormatLayoutFile(view->document.KeyTable()));
    EXPECT_FALSE(view->document.Edited());
    EXPECT_FALSE(view->document.RegisterRunning());
    QStringList keyRows;
    for (int r = 1; r <= kKeyCount; ++r)
        keyRows << QString::fromLatin1(ExpectedKeyRow(view->document, r));
    EXPECT_EQ(view->log, keyRows) << "outside service mode only the key rows are logged";
    QList<int> used;
    for (int n = 1; n <= kTransmitEntryCount; ++n)
        used << n;
    EXPECT_EQ(view->progress, ExpectedProgress(used));
    QList<int> walk;
    for (int r = 1; r <= kKeyCount; ++r)
        walk << r;
    walk << 1; // back to row 1 after the rows
    EXPECT_EQ(view->keyRowsSelectedWhileRegistering, walk);
    EXPECT_EQ(view->keySelectionsOutsideRegister, 0);
    // Every entry as it is sent; when the register has ended, the selection follows the current key
    // cell (key 1 step 1, entry 1) again.
    EXPECT_EQ(view->transmitRowsSelected, used + QList<int>{1});
    EXPECT_EQ(view->document.SelectedEntry(), 1);
    EXPECT_EQ(view->document.CurrentKeyCell(), (KeyCellPos{1, 1}));
}

struct UsedEntriesCase
{
    const char* name;
    QList<int> used;
    bool ksaveLine;
    bool serviceMode;
};

TEST_F(DeviceSequenceTest, RegisterSendsUsedEntriesInAscendingOrder)
{
    const std::vector<UsedEntriesCase> cases = {
        {"no used entry: the Ksave ACK decides", {}, false, false},
        {"no used entry, Ksave answered by a line", {}, true, false},
        {"scattered entries", {200, 3, 17}, false, false},
        {"scattered entries, service mode logs them", {17, 3, 200}, true, true},
    };
    for (const UsedEntriesCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        UseDevice({.ksaveAnswer = c.ksaveLine ? SimDevice::KsaveAnswer::Line : SimDevice::KsaveAnswer::Ack});
        QFile::remove(LayoutPath());
        FreshView();
        view->document.SetTableFile(TempPath("table.Csv"));
        view->serviceMode = c.serviceMode;
        FillKeys(view->document);
        // Unused entries keep their text and data, only their Twc is 0.
        EditTransmitTable(view->document, [&c](TransmitTableData& table) {
            for (int n = 1; n <= kTransmitEntryCount; ++n) {
                FillEntry(table, n);
                if (!c.used.contains(n))
                    table.records[static_cast<size_t>(n - 1)].Twc = 0;
            }
        });
        view->document.SelectEntry(9);
        view->ForgetSelections();
        const QList<QByteArray> expected = ExpectedRegister(view->document);

        EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Completed);

        EXPECT_EQ(WireAfter(expected.size()), expected);
        QList<int> ascending = c.used;
        std::sort(ascending.begin(), ascending.end());
        // The used entries as they are sent, then the entry of the current key cell (key 1 step 1)
        // once the register has ended.
        EXPECT_EQ(view->transmitRowsSelected, ascending + QList<int>{1});
        EXPECT_EQ(view->progress, ExpectedProgress(ascending));
        EXPECT_EQ(view->told, QStringList{Caption(kRegisterDone)});
        EXPECT_TRUE(QFile::exists(LayoutPath()));
        QStringList logged;
        for (int r = 1; r <= kKeyCount; ++r)
            logged << QString::fromLatin1(ExpectedKeyRow(view->document, r));
        if (c.serviceMode) {
            for (int n : ascending) {
                for (const QByteArray& line : ExpectedFieldLines(view->document.Record(n)))
                    logged << QString::fromLatin1(line);
            }
        }
        EXPECT_EQ(view->log, logged);
    }
}

TEST_F(DeviceSequenceTest, LayoutFileBesideTheTableFile)
{
    struct Case
    {
        const char* name;
        QString tablePath;
        bool write;
        QString layoutPath;
    };
    const std::vector<Case> cases = {
        {"beside the table file", TempPath("Dat/remote.table.Csv"), true, TempPath("Dat/remote.table.VQX")},
        {"a layout file that cannot be written does not spoil the register", TempPath("missing/table.Csv"),
         true, TempPath("missing/table.VQX")},
        {"no table file: the bare extension in the working folder", QString(), false, ".VQX"},
        {"a layout file there in another letter case is the one replaced", TempPath("Dat/lower.Csv"), true,
         TempPath("Dat/lower.vqx")},
    };
    ASSERT_TRUE(QDir().mkpath(TempPath("Dat")));
    ASSERT_TRUE(WriteFileAtomically(TempPath("Dat/lower.vqx"), "old layout\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshView();
        view->document.SetTableFile(c.tablePath);
        view->writeLayouts = c.write;
        FillSmallTable();

        EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Completed);

        EXPECT_EQ(view->layoutWrites, QStringList{c.layoutPath});
        EXPECT_EQ(view->told, QStringList{Caption(kRegisterDone)});
        EXPECT_FALSE(view->document.Edited());
    }
    EXPECT_TRUE(QFile::exists(TempPath("Dat/remote.table.VQX")));
    EXPECT_FALSE(QFile::exists(TempPath("missing/table.VQX")));
    EXPECT_EQ(QDir(TempPath("Dat")).entryList({"lower.*"}, QDir::Files), QStringList{"lower.vqx"});
    QByteArray layout;
    ASSERT_TRUE(ReadWholeFile(TempPath("Dat/lower.vqx"), &layout));
    EXPECT_EQ(layout, FormatLayoutFile(view->document.KeyTable()));
}

TEST_F(DeviceSequenceTest, RegisterDeclinedOrWithoutLinkSendsNothing)
{
    FillSmallTable();
    view->answers = {false};
    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Declined);
    EXPECT_EQ(view->asked.size(), 1);

    ClosePort();
    rs232c.PortName = TempPath("no-such-port");
    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::NotConnected);
    EXPECT_EQ(view->asked.size(), 1) << "no question without a link";

    EXPECT_FALSE(Sim().WaitForLines(1, 300));
    EXPECT_TRUE(view->told.isEmpty());
    EXPECT_TRUE(view->document.Edited());
    EXPECT_FALSE(QFile::exists(LayoutPath()));
}

TEST_F(DeviceSequenceTest, RegisterRefusesAKeyCellTheWireCannotCarry)
{
    const struct
    {
        const char* cell;
        const char* why;
    } cases[] = {
        {"004(F100:W01)", "not two digits"},
        {"004(F01:W100)", "not two digits"},
        // F00 is the device's end mark within a key line: the step and the steps after it would go.
        {"004(F00:W01)", "F count 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        FreshView();
        view->document.SetTableFile(TempPath("table.Csv"));
        FillSmallTable();
        view->document.SetKeyCell(4, 12, QLatin1String(c.cell));
        view->document.SetEdited(true);

        EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::BadInput);

        EXPECT_TRUE(view->asked.isEmpty()) << "refused before the question";
        ASSERT_EQ(view->problems.size(), 1);
        EXPECT_TRUE(view->problems[0].contains("key 12 step 4")) << qPrintable(view->problems[0]);
        EXPECT_TRUE(view->problems[0].contains(QLatin1String(c.why))) << qPrintable(view->problems[0]);
        ASSERT_EQ(view->told.size(), 1);
        EXPECT_TRUE(view->told[0].startsWith(QString::fromUtf8(kDeviceWarningCaption) + "|key 12 step 4"));
        EXPECT_FALSE(Sim().WaitForLines(1, 300)) << "nothing reaches the device";
        EXPECT_EQ(device->WorkingKeyRow(12), "Kdata:12" + QByteArray(",---(--:--)").repeated(kStepCount));
        EXPECT_FALSE(QFile::exists(LayoutPath()));
        EXPECT_TRUE(view->document.Edited());
    }
}

struct BrokenRegisterCase
{
    const char* name;
    SimFault fault;
    DeviceOutcome outcome;
    // The wire: key rows sent (70 for all), "Ksave" sent, entries sent.
    int rows;
    bool ksave;
    bool entries;
    // Where the register is reported to have stopped.
    const char* where;
};

// Every line must be acknowledged within its own wait; anything less ends in "登録を中止しました",
// no layout file and the edit flag kept, and the report names the line.
TEST_F(DeviceSequenceTest, RegisterWithMissingAcknowledgements)
{
    using Kind = SimFault::Kind;
    const std::vector<BrokenRegisterCase> cases = {
        {"key row 5 not acknowledged",
         {Kind::DropAck, "Kdata:05", 0},
         DeviceOutcome::BrokenOff,
         5,
         false,
         false,
         "key row 5 (\"Kdata:05,"},
        {"key row 5 acknowledged too late",
         {Kind::Delay, "Kdata:05", 2600},
         DeviceOutcome::BrokenOff,
         5,
         false,
         false,
         "key row 5 (\"Kdata:05,"},
        // A late acknowledgement does not make up for the rows and the save that were never sent.
        {"key row 5 acknowledged late, within the next second",
         {Kind::Delay, "Kdata:05", 1500},
         DeviceOutcome::BrokenOff,
         5,
         false,
         false,
         "key row 5 (\"Kdata:05,"},
        {"Ksave not acknowledged",
         {Kind::DropAck, "Ksave", 0},
         DeviceOutcome::BrokenOff,
         70,
         true,
         false,
         "the key table's save (\"Ksave\")"},
        // An entry line without its acknowledgement stops the entries there.
        {"an entry line in the middle not acknowledged",
         {Kind::DropAck, "Twr:", 0},
         DeviceOutcome::Failed,
         70,
         true,
         true,
         "entry 2 (\"Twr:"},
        {"the last line not acknowledged",
         {Kind::DropAck, "Tws:005", 0},
         DeviceOutcome::Failed,
         70,
         true,
         true,
         "entry 5 (\"Tws:005\")"},
        {"an entry's Twd line not acknowledged",
         {Kind::DropAck, "Twd:", 0},
         DeviceOutcome::Failed,
         70,
         true,
         true,
         "entry 2 (\"Twd:"},
    };
    for (const BrokenRegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        device->AddFault(c.fault);
        QFile::remove(LayoutPath());
        FreshView();
        view->document.SetTableFile(TempPath("table.Csv"));
        FillSmallTable();

        EXPECT_EQ(RegisterToDevice(*view, view->document), c.outcome);

        QList<QByteArray> expected = KeyRowPrefix(view->document, c.rows);
        if (c.ksave)
            expected << "Ksave";
        // The entries stop at the first line not acknowledged.
        bool stopped = false;
        int entriesReached = 0;
        for (int n : {2, 5}) {
            if (c.entries && !stopped)
                ++entriesReached;
            const QList<QByteArray> lines = ExpectedFieldLines(view->document.Record(n)) << Printed("Tws:%03d", n);
            for (const QByteArray& line : lines) {
                if (!c.entries || stopped)
                    break;
                expected << line;
                stopped = line.startsWith(c.fault.linePrefix);
            }
        }
        expected << "Setup:EXIT";
        EXPECT_EQ(WireAfter(expected.size()), expected);
        EXPECT_FALSE(Sim().WaitForLines(static_cast<int>(expected.size()) + 1, 200))
            << "nothing after Setup:EXIT";

        EXPECT_EQ(view->told, QStringList{Caption(kRegisterAborted)});
        ASSERT_EQ(view->problems.size(), 1);
        EXPECT_TRUE(view->problems[0].contains(QLatin1String(c.where))) << qPrintable(view->problems[0]);
        // The progress shows how far the register got: the rows sent, and both entries when it got
        // to them.
        EXPECT_EQ(view->progress, ExpectedProgress({2, 5}).mid(0, c.rows + entriesReached));
        EXPECT_FALSE(QFile::exists(LayoutPath()));
        EXPECT_TRUE(view->document.Edited());
        EXPECT_FALSE(view->document.RegisterRunning());
        if (!c.ksave) {
            EXPECT_EQ(device->WorkingKeyRow(6), "Kdata:06" + QByteArray(",---(--:--)").repeated(kStepCount))
                << "rows after the unanswered one never reached the device";
        }
    }
}

TEST_F(DeviceSequenceTest, ReadBackFillsTheKeyTable)
{
    const QByteArray empty7 = QByteArray(",---(--:--)").repeated(7);
    ASSERT_TRUE(device->SetKeyRow("Kdata:05,003(02:10)" + empty7));
    ASSERT_TRUE(device->SetKeyRow("Kdata:01,001(03:01),012(01:15)" + QByteArray(",---(--:--)").repeated(6)));
    ASSERT_TRUE(
        device->SetKeyRow("Kdata:70,001(01:01),002(02:02),003(03:03),004(04:04),005(05:05),006(06:06),"
                          "007(07:07),200(99:99)"));
    ASSERT_TRUE(device->SetKeyRow("Kdata:06,003(02:10),004(00:05)" + QByteArray(",---(--:--)").repeated(6)));
    // Lines that are no key lines are only logged.
    device->SetExtraKloadLines({
        "Kdata",
        "xKdata:09,009(09:09)" + empty7,
        "Dev:KID:0A",
    });
    // Whatever the grid held before is replaced whole.
    TableDocument::KeyCells before;
    for (auto& row : before)
        row.fill(QStringLiteral("111(F11:W11)"));
    view->document.SetKeyCells(before);
    view->document.SetEdited(false);
    view->document.SelectEntry(9);

    EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Completed);

    KeyTableData expected;
    expected.cells[0][0] = "001(F03:W01)";
    expected.cells[0][1] = "012(F01:W15)";
    expected.cells[4][0] = "003(F02:W10)";
    expected.cells[5][0] = "003(F02:W10)"; // F00 ends the key
    expected.cells[69] = {"001(F01:W01)", "002(F02:W02)", "003(F03:W03)", "004(F04:W04)",
                          "005(F05:W05)", "006(F06:W06)", "007(F07:W07)", "200(F99:W99)"};
    for (int r = 1; r <= kKeyCount; ++r)
        EXPECT_EQ(view->document.Keys()[static_cast<size_t>(r - 1)],
                  expected.cells[static_cast<size_t>(r - 1)])
            << r;

    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    EXPECT_EQ(view->asked, QStringList{Caption(kReadBackQuestion)});
    EXPECT_EQ(view->told, QStringList{Caption(kReadBackDone)});
    EXPECT_TRUE(view->document.Edited());
    EXPECT_FALSE(view->document.ReadBackRunning());
    EXPECT_EQ(view->document.CurrentKeyCell().r, 1);
    EXPECT_EQ(view->document.SelectedEntry(), 1) << "the selection follows the step read into key 1 step 1";
    EXPECT_EQ(view->recvLog.size(), 70 + 3 + 1) << "every line is logged during the read back";
    EXPECT_EQ(view->recvLog.last(), "Kload:End");
}

TEST_F(DeviceSequenceTest, ReadBackWithoutAnswerLeavesTheTableAsItWas)
{
    struct Case
    {
        const char* name;
        QList<QByteArray> linesBeforeSilence; // key lines the device sends, without "Kload:End"
        bool editedBefore;
    };
    const QByteArray empty7 = QByteArray(",---(--:--)").repeated(7);
    const std::vector<Case> cases = {
        {"no answer at all, no unsaved edits", {}, false},
        {"some key lines, then silence, with unsaved edits",
         {"Kdata:04,009(09:09)" + empty7, "Kdata:10,001(01:01)" + empty7},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line: the ACK of the previous case's "Setup:EXIT" must not answer this one.
        ClosePort();
        ASSERT_TRUE(StartSim({}));
        const QList<QByteArray> lines = c.linesBeforeSilence;
        Sim().SetResponder([lines](const QByteArray& line) {
            DeviceSimulator::Answer answer;
            if (line == "Kload") {
                answer.ack = false;
                answer.lines = lines;
            }
            return answer;
        });
        FreshView();
        view->document.SetKeyCell(3, 4, "004(F03:W01)");
        view->document.SetKeyCell(8, 70, "200(F01:W99)");
        const TableDocument::KeyCells before = view->document.Keys();
        view->document.SetEdited(c.editedBefore);

        EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Failed);

        EXPECT_EQ(view->told, QStringList{Caption(kReadBackFailed)});
        EXPECT_EQ(view->document.Keys(), before);
        EXPECT_EQ(view->document.Edited(), c.editedBefore);
        EXPECT_FALSE(view->document.ReadBackRunning());
        EXPECT_EQ(view->document.CurrentKeyCell(), (KeyCellPos{1, 1}));
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
        // The lines that did arrive were logged all the same.
        EXPECT_EQ(view->recvLog.size(), c.linesBeforeSilence.size());
    }
}

TEST_F(DeviceSequenceTest, ADeviceThatAcknowledgesKloadFirstIsWaitedFor)
{
    // The acknowledgement of "Kload" comes before the data: the read back waits on for the key lines
    // and takes them all.
    QList<QByteArray> rows;
    for (int key = 1; key <= kKeyCount; ++key)
        rows << Printed("Kdata:%02d,009(09:09)", key) + QByteArray(",---(--:--)").repeated(7);
    Sim().SetResponder([rows](const QByteArray& line) {
        DeviceSimulator::Answer answer;
        if (line == "Kload") {
            answer.lines = rows;
            answer.lines << "Kload:End";
        }
        return answer;
    });

    EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Completed);
    EXPECT_EQ(view->document.KeyCell(1, 70), "009(F09:W09)");
    EXPECT_EQ(view->told, QStringList{Caption(kReadBackDone)});
    EXPECT_TRUE(view->problems.isEmpty());
}

// A read back with keys missing from the device's answer fails as one with no answer does: the key
// table and its edit flag are put back, the missing keys are named, and the next read back works.
TEST_F(DeviceSequenceTest, AReadBackWithMissingKeysFails)
{
    struct Case
    {
        const char* name;
        QList<SimFault> faults;
        const char* named;
    };
    using Kind = SimFault::Kind;
    const std::vector<Case> cases = {
        {"one line lost", {{Kind::LoseLine, "Kdata:08", 0}}, "no line came for key 8;"},
        {"the first and the last lost", {{Kind::LoseLine, "Kdata:01", 0}, {Kind::LoseLine, "Kdata:70", 0}},
         "no line came for keys 1, 70;"},
        {"a run lost",
         {{Kind::LoseLine, "Kdata:11", 0}, {Kind::LoseLine, "Kdata:12", 0}, {Kind::LoseLine, "Kdata:13", 0}},
         "no line came for keys 11-13;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosePort();
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        for (int key = 1; key <= kKeyCount; ++key)
            ASSERT_TRUE(device->SetKeyRow(Printed("Kdata:%02d,005(02:03)", key) + QByteArray(",---(--:--)").repeated(7)));
        for (const SimFault& fault : c.faults)
            device->AddFault(fault);
        FreshView();
        view->document.SetKeyCell(1, 8, "111(F11:W11)");
        const TableDocument::KeyCells before = view->document.Keys();
        view->document.SetEdited(false);

        EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Failed);

        EXPECT_EQ(view->told, QStringList{Caption(kReadBackFailed)});
        ASSERT_EQ(view->problems.size(), 1);
        EXPECT_TRUE(view->problems[0].contains(QLatin1String(c.named))) << qPrintable(view->problems[0]);
        EXPECT_EQ(view->document.Keys(), before);
        EXPECT_FALSE(view->document.Edited());
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));

        // The line is clean again: the same device reads back whole.
        Sim().ClearReceived();
        view->told.clear();
        view->problems.clear();
        EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Completed);
        EXPECT_EQ(view->document.KeyCell(1, 8), "005(F02:W03)");
        EXPECT_TRUE(view->problems.isEmpty());
    }
}

struct KeyStepCase
{
    const char* name;
    QStringList rowCells; // the steps of the key the test starts on
    KeyCellPos start;
    QByteArray fired; // empty: nothing is sent
    KeyCellPos next;
};

TEST_F(DeviceSequenceTest, KeyStepTest)
{
    const QStringList full = {"001(F01:W01)", "002(F02:W02)", "003(F03:W03)", "004(F04:W04)",
                              "005(F05:W05)", "006(F06:W06)", "007(F07:W07)", "012(F05:W10)"};
    const QStringList sevenSteps = full.mid(0, 7);
    const std::vector<KeyStepCase> cases = {
        {"step 7 with step 8 filled", full, {7, 20}, "Twt:007,007", {8, 20}},
        {"step 7 with step 8 empty", sevenSteps, {7, 20}, "Twt:007,007", {1, 21}},
        {"step 8", full, {8, 20}, "Twt:012,005", {1, 21}},
        {"key 70, step 8", full, {8, 70}, "Twt:012,005", {1, 70}},
        {"key 70, next step empty", {"001(F01:W01)"}, {1, 70}, "Twt:001,001", {2, 70}},
        {"F not numeric", {"012(Fxx:W10)"}, {1, 20}, "Twt:012,003", {1, 21}},
        {"empty cell", {}, {1, 20}, "", {1, 20}},
        // Cells that name no entry, or an F count the wire cannot carry, fire nothing (the transmit
        // selection still names the entry selected before).
        {"entry above 200", {"250(F01:W01)"}, {1, 20}, "", {1, 20}},
        {"entry 000", {"000(F01:W01)"}, {1, 20}, "", {1, 20}},
        {"entry not a number", {"abc(F01:W01)"}, {1, 20}, "", {1, 20}},
        {"F count 100", {"001(F100:W01)"}, {1, 20}, "", {1, 20}},
    };
    for (const KeyStepCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearReceived();
        FreshView();
        SetKeyRow(view->document, c.start.r, c.rowCells);
        // Selecting the cell moves the transmit selection to its entry.
        view->document.SelectKeyRow(c.start.r);
        view->document.SelectKeyColumn(c.start.c);
        const QList<QByteArray> firedBefore = device->Fired();

        const DeviceOutcome expected = !c.fired.isEmpty()     ? DeviceOutcome::Completed
                                       : c.rowCells.isEmpty() ? DeviceOutcome::NothingToSend
                                                              : DeviceOutcome::BadInput;
        EXPECT_EQ(FireKeyStepTest(*view, view->document), expected);
        EXPECT_EQ(view->problems.size(), expected == DeviceOutcome::BadInput ? 1 : 0);

        EXPECT_EQ(view->document.CurrentKeyCell(), c.next);
        if (c.fired.isEmpty()) {
            EXPECT_FALSE(Sim().WaitForLines(1, 200));
            EXPECT_EQ(device->Fired(), firedBefore);
            continue;
        }
        EXPECT_EQ(WireAfter(1), QList<QByteArray>{c.fired});
        EXPECT_EQ(device->Fired(), firedBefore + QList<QByteArray>{c.fired});
    }
}

TEST_F(DeviceSequenceTest, KeyStepTestWalksThroughAKey)
{
    SetKeyRow(view->document, 69, {"001(F01:W01)", "002(F02:W02)"});
    SetKeyRow(view->document, 70, {"003(F03:W03)", "", "", "", "", "", "", "004(F04:W04)"});
    view->document.SelectKeyRow(69);
    view->document.SelectKeyColumn(1);
    for (int press = 0; press < 3; ++press)
        EXPECT_EQ(FireKeyStepTest(*view, view->document), DeviceOutcome::Completed);
    // Key 69 steps 1 and 2, then key 70 step 1, whose next step is empty but there is no next key,
    // so step 2 (empty) is selected and fires nothing.
    EXPECT_EQ(FireKeyStepTest(*view, view->document), DeviceOutcome::NothingToSend);
    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Twt:001,001", "Twt:002,002", "Twt:003,003"}));
    EXPECT_EQ(view->document.CurrentKeyCell(), (KeyCellPos{2, 70}));
    EXPECT_EQ(view->document.SelectedEntry(), 3);
}

TEST_F(DeviceSequenceTest, EntryTest)
{
    struct Case
    {
        const char* name;
        int row;
        QString result;
        bool serviceMode;
        int nextRow;
    };
    const std::vector<Case> cases = {
        {"row 200 stays selected", 200, "fires", true, 200},
        {"row 12 moves to 13", 12, "fires", false, 13},
        {"empty Result sends nothing", 30, "", true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearReceived();
        FreshView();
        view->serviceMode = c.serviceMode;
        EditTransmitTable(view->document, [&c](TransmitTableData& table) {
            FillEntry(table, c.row);
            table.cells[static_cast<size_t>(c.row - 1)].Result = c.result;
        });
        view->document.SelectEntry(c.row);
        const QList<QByteArray> fields = ExpectedFieldLines(view->document.Record(c.row));

        const DeviceOutcome outcome = FireEntryTest(*view, view->document);

        EXPECT_EQ(view->document.SelectedEntry(), c.nextRow);
        EXPECT_EQ(view->connectionChecks, 1);
        if (c.result.isEmpty()) {
            EXPECT_EQ(outcome, DeviceOutcome::NothingToSend);
            EXPECT_FALSE(Sim().WaitForLines(1, 200));
            EXPECT_TRUE(view->log.isEmpty());
            continue;
        }
        EXPECT_EQ(outcome, DeviceOutcome::Completed);
        EXPECT_EQ(WireAfter(fields.size() + 1), fields + QList<QByteArray>{Printed("Twf:%03d", c.row)});
        EXPECT_EQ(device->Fired().last(), Printed("Twf:%03d", c.row));
        QStringList logged;
        if (c.serviceMode) {
            for (const QByteArray& line : fields)
                logged << QString::fromLatin1(line);
        }
        EXPECT_EQ(view->log, logged);
    }
}

TEST_F(DeviceSequenceTest, TypedCommandGoesOutInCp932)
{
    EXPECT_EQ(SendTypedCommand(*view, QString::fromUtf8("Ver ①～")), DeviceOutcome::Completed);
    EXPECT_EQ(SendTypedCommand(*view, QString::fromUtf8("Ver ①～")), DeviceOutcome::Completed);
    EXPECT_EQ(SendTypedCommand(*view, QString()), DeviceOutcome::NothingToSend);
    const QByteArray cp932("Ver \x87\x40\x81\x60");
    EXPECT_EQ(WireAfter(2), (QList<QByteArray>{cp932, cp932}));
    EXPECT_EQ(view->history, QStringList{QString::fromUtf8("Ver ①～")});
    EXPECT_EQ(view->connectionChecks, 3);
}

TEST_F(DeviceSequenceTest, HangUpDuringARegister)
{
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "the removal probe closes the port" : "the port stays open, faulted");
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        QFile::remove(LayoutPath());
        FreshView();
        view->document.SetTableFile(TempPath("table.Csv"));
        view->probeOnLinkLost = probe;
        FillSmallTable();

        // In the key rows: broken off, and said so.
        device->AddFault({SimFault::Kind::HangUp, "Kdata:35", 0});
        EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::BrokenOff);
        EXPECT_EQ(Sim().ReceivedLines(), KeyRowPrefix(view->document, 35));
        EXPECT_EQ(view->told, QStringList{Caption(kRegisterAborted)});
        ASSERT_EQ(view->problems.size(), 1);
        EXPECT_TRUE(view->problems[0].contains("key row 35")) << qPrintable(view->problems[0]);
        EXPECT_FALSE(view->document.RegisterRunning());
        EXPECT_FALSE(QFile::exists(LayoutPath()));
        view->told.clear();
        // The operation may see the fault before the link's notice arrives; once it has, the probe
        // has closed the port, or the port stays open with its fault. (A notice of the port the
        // previous case left open may reach this view first: the wait is for the port's state.)
        if (probe) {
            EXPECT_TRUE(WaitUntil([&] { return !rs232c.portOpen; })) << "the removal probe closes the port";
        } else {
            EXPECT_TRUE(WaitUntil([&] { return view->linkLosses > 0; }));
            EXPECT_TRUE(rs232c.portOpen) << "without the probe the port stays open with its fault";
        }
        EXPECT_GT(view->linkLosses, 0);

        // The adapter comes back: the next register reopens the port and goes through.
        ASSERT_TRUE(Sim().Restart());
        Sim().ClearReceived();
        EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Completed);
        const QList<QByteArray> expected = ExpectedRegister(view->document);
        EXPECT_EQ(WireAfter(expected.size()), expected);
        EXPECT_EQ(view->told, QStringList{Caption(kRegisterDone)});
    }
}

TEST_F(DeviceSequenceTest, HangUpDuringTheEntriesOfAFullRegister)
{
    // 200 used entries: waiting out every line of a dead link would take more than an hour.
    FillFullTable();
    device->AddFault({SimFault::Kind::HangUp, "Tws:002", 0});

    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Failed);

    const QList<QByteArray> wire = Sim().ReceivedLines();
    ASSERT_FALSE(wire.isEmpty());
    EXPECT_EQ(wire.last(), "Tws:002");
    EXPECT_EQ(view->told, QStringList{Caption(kRegisterAborted)});
    EXPECT_FALSE(QFile::exists(LayoutPath()));
    EXPECT_FALSE(view->document.RegisterRunning());
}

TEST_F(DeviceSequenceTest, HangUpDuringAReadBack)
{
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "the removal probe closes the port" : "the port stays open, faulted");
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        ASSERT_TRUE(device->SetKeyRow("Kdata:02,002(02:02)" + QByteArray(",---(--:--)").repeated(7)));
        FreshView();
        view->probeOnLinkLost = probe;
        view->document.SetKeyCell(1, 1, "001(F01:W01)");
        view->document.SetEdited(false);
        view->document.SelectEntry(5);
        device->AddFault({SimFault::Kind::HangUp, "Kload", 0});

        EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Failed);
        EXPECT_EQ(view->told, QStringList{Caption(kReadBackFailed)});
        EXPECT_FALSE(view->document.ReadBackRunning());
        EXPECT_FALSE(view->document.Edited());
        EXPECT_EQ(view->document.KeyCell(1, 1), "001(F01:W01)");
        EXPECT_EQ(view->document.SelectedEntry(), 1)
            << "the key cells are back before the selection follows the current cell, key 1 step 1";

        ASSERT_TRUE(Sim().Restart());
        Sim().ClearReceived();
        EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Completed);
        EXPECT_EQ(view->document.KeyCell(1, 2), "002(F02:W02)");
        EXPECT_TRUE(view->document.KeyCell(1, 1).isEmpty()) << "a read back that succeeds replaces the table";
        EXPECT_TRUE(view->document.Edited());
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    }
}

TEST_F(DeviceSequenceTest, SecondOperationDuringARegisterIsRefused)
{
    FillSmallTable();
    // Entry 1 and the current key cell would fire if the tests were not refused.
    EditTransmitTable(view->document, [](TransmitTableData& table) { FillEntry(table, 1); });
    // Row 11's late ACK holds the register in a wait while the other buttons are pressed.
    device->AddFault({SimFault::Kind::Delay, "Kdata:11", 500});
    QList<DeviceOutcome> seconds;
    bool runningSeen = false;
    RunWhen([&] { return Sim().ReceivedLines().size() >= 12; },
            [&] {
                runningSeen = DeviceOperationRunning();
                TableDocument& document = view->document;
                seconds << RegisterToDevice(*view, document) << ReadBackFromDevice(*view, document)
                        << FireEntryTest(*view, document) << FireKeyStepTest(*view, document)
                        << SendTypedCommand(*view, "Ver");
            });

    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Completed);

    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(DeviceOperationRunning());
    EXPECT_EQ(seconds, QList<DeviceOutcome>(5, DeviceOutcome::Refused));
    const QString holder = QString::fromLatin1(kRegisterUser);
    EXPECT_EQ(view->busy,
              (QStringList{PortBusyText(kRegisterUser, holder), PortBusyText(kReadBackUser, holder),
                           PortBusyText(kEntryTestUser, holder), PortBusyText(kKeyStepTestUser, holder),
                           PortBusyText(kTerminalUser, holder)}));
    EXPECT_EQ(view->asked.size(), 1);
    EXPECT_EQ(view->connectionChecks, 1);
    const QList<QByteArray> expected = ExpectedRegister(view->document);
    EXPECT_EQ(WireAfter(expected.size()), expected);
    EXPECT_FALSE(Sim().WaitForLines(static_cast<int>(expected.size()) + 1, 200));
}

TEST_F(DeviceSequenceTest, StoppingARegisterEndsItWithSetupExit)
{
    FillFullTable();
    // The window closes while the register waits for row 11's late ACK.
    device->AddFault({SimFault::Kind::Delay, "Kdata:11", 800});
    RunWhen([&] { return Sim().ReceivedLines().size() >= 12; }, [] { EXPECT_TRUE(StopDeviceOperation()); });

    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::Stopped);

    EXPECT_FALSE(StopDeviceOperation());
    const QList<QByteArray> expected = KeyRowPrefix(view->document, 11) << "Setup:EXIT";
    EXPECT_EQ(WireAfter(expected.size()), expected);
    EXPECT_FALSE(Sim().WaitForLines(static_cast<int>(expected.size()) + 1, 1000))
        << "nothing after Setup:EXIT";
    EXPECT_TRUE(view->told.isEmpty());
    EXPECT_FALSE(view->document.RegisterRunning());
    EXPECT_TRUE(view->document.Edited());
    EXPECT_FALSE(QFile::exists(LayoutPath()));
}

TEST_F(DeviceSequenceTest, StoppingAReadBackEndsItWithoutWaiting)
{
    device->AddFault({SimFault::Kind::Silent, "Kload", 0});
    view->document.SetKeyCell(2, 7, "007(F02:W03)");
    view->document.SetEdited(false);
    RunWhen([&] { return Sim().ReceivedLines().size() >= 2; }, [] { EXPECT_TRUE(StopDeviceOperation()); });

    EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Stopped);

    EXPECT_EQ(view->document.KeyCell(2, 7), "007(F02:W03)");
    EXPECT_FALSE(view->document.Edited());

    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    EXPECT_TRUE(view->told.isEmpty());
    EXPECT_FALSE(view->document.ReadBackRunning());
}

namespace {

// A row the device held before the register: every test below can tell it from the new one.
QByteArray OldRow(int key)
{
    return Printed("Kdata:%02d,199(09:09)", key) + QByteArray(",---(--:--)").repeated(kStepCount - 1);
}

struct OutcomeCase
{
    const char* name;
    QList<QByteArray> faults; // vqx-sim --fault specs
    SimDevice::KsaveAnswer ksave;
    DeviceOutcome outcome;
    // What the device holds afterwards: the key whose saved row must still be the old one (0: every
    // saved row is the new one), and the entries it must not hold.
    int oldKey;
    QList<int> entriesMissing;
    const char* problem; // part of the reason given; empty for a completed register
};

} // namespace

// Each answer goes to the line it belongs to: a late, doubled or two-part answer never lets a
// refused line pass, and the key table read back after the register finds what the link cannot.
// What the simulated device holds afterwards decides, not only what the tool said.
TEST_F(DeviceSequenceTest, RegisterOutcomesFollowWhatTheDeviceTook)
{
    using Ksave = SimDevice::KsaveAnswer;
    const std::vector<OutcomeCase> cases = {
        {"a late ACK of Setup:KYSET is its own", {"delay:700:Setup:KYSET"}, Ksave::Ack, DeviceOutcome::Completed, 0, {},
         ""},
        {"a late ACK of Setup:KYSET does not answer a refused key row",
         {"delay:700:Setup:KYSET", "silent:Kdata:01"}, Ksave::Ack, DeviceOutcome::BrokenOff, 1, {2, 5},
         "key row 1 (\"Kdata:01,"},
        {"a doubled ACK at once puts the register out of step", {"double-ack:0:Kdata:04"}, Ksave::Ack,
         DeviceOutcome::BrokenOff, 1, {2, 5}, "more lines than were sent, after key row 4"},
        {"a doubled ACK taken for a refused key row is found by the read back",
         {"double-ack:30:Kdata:04", "silent:Kdata:05"}, Ksave::Ack, DeviceOutcome::Failed, 5, {}, "key 5"},
        {"a doubled ACK taken for a refused Ksave is found by the read back",
         {"double-ack:30:Kdata:70", "silent:Ksave"}, Ksave::Ack, DeviceOutcome::Failed, 1, {}, "key 1"},
        {"Ksave as its line with its ACK, then a refused Twc", {"silent:Twc:"}, Ksave::LineWithAck,
         DeviceOutcome::Failed, 0, {2, 5}, "entry 2 (\"Twc:002\")"},
        {"Ksave's ACK, its line later, then a refused Twc", {"silent:Twc:"}, Ksave::AckThenLine, DeviceOutcome::Failed,
         0, {2, 5}, "entry 2 (\"Twc:002\")"},
        {"Ksave as its line with its ACK", {}, Ksave::LineWithAck, DeviceOutcome::Completed, 0, {}, ""},
        {"Ksave's ACK, its line later", {}, Ksave::AckThenLine, DeviceOutcome::Completed, 0, {}, ""},
        {"Ksave as its line alone", {}, Ksave::Line, DeviceOutcome::Completed, 0, {}, ""},
        {"an entry line acknowledged late stops the entries", {"delay:1300:Twb:002", "silent:Twr:002"}, Ksave::Ack,
         DeviceOutcome::Failed, 0, {2, 5}, "entry 2 (\"Twb:002\")"},
        // The limit the README states: a doubled ACK after the next entry line went out cannot be
        // told from that line's own answer, and the transmit entries cannot be read back.
        {"known limit: a doubled ACK taken for a refused Tws", {"double-ack:30:Twd:", "silent:Tws:002"}, Ksave::Ack,
         DeviceOutcome::Completed, 0, {2}, ""},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        UseDevice({.ksaveAnswer = c.ksave});
        for (int key = 1; key <= kKeyCount; ++key)
            ASSERT_TRUE(device->SetKeyRow(OldRow(key)));
        for (const QByteArray& spec : c.faults) {
            const std::optional<SimFault> fault = ParseSimFault(spec);
            ASSERT_TRUE(fault) << spec.constData();
            device->AddFault(*fault);
        }
        QFile::remove(LayoutPath());
        FreshView();
        view->document.SetTableFile(TempPath("table.Csv"));
        FillSmallTable();
        RegisterReport report;

        EXPECT_EQ(RegisterToDevice(*view, view->document, {}, &report), c.outcome);

        // The device's state decides.
        ASSERT_TRUE(Sim().WaitForLines(1, kLinesWaitMs));
        for (int key = 1; key <= kKeyCount; ++key) {
            const QByteArray want = key == c.oldKey ? OldRow(key) : ExpectedKeyRow(view->document, key);
            if (c.oldKey == 0 || key == c.oldKey) {
                EXPECT_EQ(device->KeyRow(key), want) << "key " << key;
            }
        }
        for (int n : {2, 5}) {
            if (c.entriesMissing.contains(n)) {
                EXPECT_FALSE(device->Entry(n).has_value()) << "entry " << n;
            } else {
                EXPECT_EQ(device->Entry(n), ExpectedFieldLines(view->document.Record(n))) << "entry " << n;
            }
        }
        // What the tool said follows from it.
        const bool completed = c.outcome == DeviceOutcome::Completed;
        EXPECT_EQ(view->told, QStringList{Caption(completed ? kRegisterDone : kRegisterAborted)});
        EXPECT_EQ(QFile::exists(LayoutPath()), completed);
        EXPECT_EQ(report.verified, completed);
        EXPECT_EQ(view->document.Edited(), !completed);
        if (completed) {
            EXPECT_TRUE(view->problems.isEmpty()) << qPrintable(view->problems.join('\n'));
        } else {
            ASSERT_EQ(view->problems.size(), 1);
            EXPECT_TRUE(view->problems[0].contains(QLatin1String(c.problem))) << qPrintable(view->problems[0]);
            // And what the device now holds.
            EXPECT_TRUE(view->problems[0].contains(report.keyTableSaved ? QLatin1String("holds")
                                                                        : QLatin1String("keeps the key table")))
                << qPrintable(view->problems[0]);
        }
        EXPECT_TRUE(WaitUntil([&] { return Sim().ReceivedLines().endsWith("Setup:EXIT"); }));
    }
}

TEST_F(DeviceSequenceTest, AFailureAfterKsaveSaysWhichEntriesWereNotStored)
{
    device->AddFault(*ParseSimFault("silent:Tws:005"));
    FillSmallTable();
    RegisterReport report;

    EXPECT_EQ(RegisterToDevice(*view, view->document, {}, &report), DeviceOutcome::Failed);

    EXPECT_TRUE(report.keyTableSaved);
    EXPECT_EQ(report.entriesStored, QList<int>{2});
    EXPECT_EQ(report.entriesNotStored, QList<int>{5});
    EXPECT_EQ(device->Entry(2), ExpectedFieldLines(view->document.Record(2)));
    EXPECT_FALSE(device->Entry(5).has_value());
    ASSERT_EQ(view->problems.size(), 1);
    EXPECT_TRUE(view->problems[0].contains(QLatin1String("the device now holds the new key table; entry 5 not stored")))
        << qPrintable(view->problems[0]);
}

TEST_F(DeviceSequenceTest, TheCheckAfterARegisterCanBeLeftOut)
{
    FillSmallTable();
    RegisterOptions options;
    options.verify = false;
    RegisterReport report;

    EXPECT_EQ(RegisterToDevice(*view, view->document, options, &report), DeviceOutcome::Completed);

    EXPECT_FALSE(Sim().ReceivedLines().contains("Kload"));
    EXPECT_FALSE(report.verified);
    EXPECT_TRUE(report.keyTableSaved);
    ASSERT_EQ(view->results.size(), 1);
    EXPECT_TRUE(view->results[0].contains(QLatin1String("not read back")));
}

TEST_F(DeviceSequenceTest, AnAdapterPulledOutIsNamedWithTheLine)
{
    view->probeOnLinkLost = true;
    device->AddFault(*ParseSimFault("hang-up:Kdata:10"));
    FillSmallTable();

    EXPECT_EQ(RegisterToDevice(*view, view->document), DeviceOutcome::BrokenOff);

    ASSERT_FALSE(view->problems.isEmpty());
    EXPECT_TRUE(view->problems[0].contains(QLatin1String("the adapter was unplugged during key row 10")))
        << qPrintable(view->problems[0]);
}

struct ReadBackOutcomeCase
{
    const char* name;
    QByteArray fault; // a vqx-sim --fault spec; empty for none
    bool kloadAck;
    DeviceOutcome outcome;
    const char* problem;
};

// A read back takes only whole lines, one per key; anything else leaves the key table as it was.
TEST_F(DeviceSequenceTest, ReadBackTakesOnlyWholeLines)
{
    const std::vector<ReadBackOutcomeCase> cases = {
        {"every key once", "", false, DeviceOutcome::Completed, ""},
        {"an ACK before the key lines", "", true, DeviceOutcome::Completed, ""},
        {"the end before the line of key 70: waited for", "end-before:Kdata:70", false, DeviceOutcome::Completed, ""},
        {"a key line cut off", "cut-line:Kdata:05", false, DeviceOutcome::Failed, "key 5 is cut off"},
        {"a key sent twice", "twice-line:Kdata:05", false, DeviceOutcome::Failed, "a second line for key 5"},
        {"a key line lost", "lose-line:Kdata:08", false, DeviceOutcome::Failed, "key 8"},
    };
    for (const ReadBackOutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        UseDevice({.kloadAck = c.kloadAck});
        for (int key = 1; key <= kKeyCount; ++key)
            ASSERT_TRUE(device->SetKeyRow(Printed("Kdata:%02d,%03d(02:01),007(01:01)", key, key) +
                                          QByteArray(",---(--:--)").repeated(kStepCount - 2)));
        if (!c.fault.isEmpty())
            device->AddFault(*ParseSimFault(c.fault));
        FreshView();
        TableDocument::KeyCells before;
        for (auto& row : before)
            row.fill(QStringLiteral("111(F11:W11)"));
        view->document.SetKeyCells(before);
        view->document.SetEdited(false);

        EXPECT_EQ(ReadBackFromDevice(*view, view->document), c.outcome);

        if (c.outcome == DeviceOutcome::Completed) {
            for (int key = 1; key <= kKeyCount; ++key)
                EXPECT_EQ(view->document.KeyCell(1, key), QString::asprintf("%03d(F02:W01)", key)) << key;
            EXPECT_TRUE(view->document.Edited());
            EXPECT_TRUE(view->problems.isEmpty()) << qPrintable(view->problems.join('\n'));
        } else {
            EXPECT_EQ(view->document.Keys(), before) << "a failed read back changes nothing";
            EXPECT_FALSE(view->document.Edited());
            ASSERT_EQ(view->problems.size(), 1);
            EXPECT_TRUE(view->problems[0].contains(QLatin1String(c.problem))) << qPrintable(view->problems[0]);
        }
        EXPECT_EQ(Sim().ReceivedLines(), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    }
}

// A field line the device did not take stops the entry test before its fire command.
TEST_F(DeviceSequenceTest, AnEntryTestStopsAtAnUnacknowledgedFieldLine)
{
    const struct
    {
        const char* name;
        QByteArray fault;
        bool fireSent;
    } cases[] = {
        {"a field line refused", "silent:Twb:", false},
        {"a field line's ACK lost", "drop-ack:Twd:", false},
        {"the fire command refused", "silent:Twf:", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        device->AddFault(*ParseSimFault(c.fault));
        FreshView();
        EditTransmitTable(view->document, [](TransmitTableData& table) { FillEntry(table, 7); });
        view->document.SelectEntry(7);

        EXPECT_EQ(FireEntryTest(*view, view->document), DeviceOutcome::Unacknowledged);

        EXPECT_TRUE(device->Fired().isEmpty()) << "nothing fired";
        EXPECT_EQ(Sim().ReceivedLines().contains("Twf:007"), c.fireSent);
        ASSERT_EQ(view->problems.size(), 1);
        EXPECT_TRUE(view->problems[0].contains(QLatin1String(c.fireSent ? "Twf:007" : "nothing was fired")))
            << qPrintable(view->problems[0]);
    }
}

// At 9600 bit/s the 70 key lines alone take about 7 s: the 5 s wait runs from the last key line, so
// a slow line completes.
TEST_F(DeviceSequenceTest, AReadBackAtALowBitRateWaitsFromTheLastKeyLine)
{
    for (int key = 1; key <= kKeyCount; ++key)
        ASSERT_TRUE(device->SetKeyRow(Printed("Kdata:%02d,%03d(02:01)", key, key) +
                                      QByteArray(",---(--:--)").repeated(kStepCount - 1)));
    Sim().SetPaceBaud(9600);

    EXPECT_EQ(ReadBackFromDevice(*view, view->document), DeviceOutcome::Completed);

    EXPECT_TRUE(view->problems.isEmpty()) << qPrintable(view->problems.join('\n'));
    EXPECT_EQ(view->document.KeyCell(1, 70), QStringLiteral("070(F02:W01)"));
    Sim().SetPaceBaud(0);
}
