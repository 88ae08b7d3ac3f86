// Register, read back, the test fires and the typed command, run against the simulated device over a
// real pseudo-terminal; the bytes on the wire are checked on the simulator's side.

#include <algorithm>
#include <deque>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "base/AtomicFile.h"
#include "device/DeviceOperation.h"
#include "editor/LayoutFile.h"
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

// The window as the operations see it: the key table, the transmit table, selections, the boxes
// (answered Yes unless told otherwise) and the log; the reply routing's read-back mode; the link's
// reports.
class TestView : public DeviceOperationView, public ReplyTarget, public LinkView
{
  public:
    TestView() : table(std::make_unique<TransmitTableData>()) {}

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
    bool ServiceMode() const override { return serviceMode; }

    QString KeyCell(int c, int r) const override
    {
        if (!IsKeyCell(c, r))
            return QString();
        return keys.cells[Index(r)][Index(c)];
    }
    void SetKeyCell(int c, int r, const QString& text) override
    {
        if (IsKeyCell(c, r))
            keys.cells[Index(r)][Index(c)] = text;
    }
    KeyCellPos CurrentKeyCell() const override { return current; }
    void SelectKeyRow(int r) override
    {
        current.r = r;
        if (registerRunning)
            keyRowsSelectedWhileRegistering << r;
        CellSelected();
    }
    void SelectKeyColumn(int c) override
    {
        current.c = c;
        CellSelected();
    }

    const TransmitEntry& TransmitRecord(int n) const override { return table->records[Index(n)]; }
    QString TransmitResult(int n) const override { return table->cells[Index(n)].Result; }
    int CurrentTransmitEntry() const override { return transmitRow; }
    void SelectTransmitRow(int n) override
    {
        transmitRow = n;
        transmitRowsSelected << n;
    }

    void SetRegisterRunning(bool running) override { registerRunning = running; }
    void SetReadBackRunning(bool running) override { readBackRunning = running; }
    void SetTableEdited(bool edited) override { tableEdited = edited; }
    bool TableEdited() const override { return tableEdited; }
    QString TableFilePath() const override { return tablePath; }
    bool WriteLayoutFile(const QString& path) override
    {
        layoutWrites << path;
        return writeLayouts && WriteFileAtomically(path, FormatLayoutFile(keys));
    }
    void AddSendHistory(const QString& text) override
    {
        if (!history.contains(text))
            history << text;
    }

    bool ReadBackRunning() const override { return readBackRunning; }
    void HandleKeyLine(const QByteArray& line) override { ::HandleKeyLine(*this, line); }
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

    KeyTableData keys;
    std::unique_ptr<TransmitTableData> table;
    KeyCellPos current{1, 1};
    int transmitRow = 1;
    bool serviceMode = false;
    bool registerRunning = false;
    bool readBackRunning = false;
    bool tableEdited = true;
    bool probeOnLinkLost = false;
    bool writeLayouts = true; // false: the layout file is named but not written
    QString tablePath;
    std::deque<bool> answers;
    std::function<void()> onTell;

    int connectionChecks = 0;
    int linkLosses = 0;
    QStringList asked, told, log, problems, recvLog, busy, history, layoutWrites;
    QList<int> transmitRowsSelected;
    QList<int> keyRowsSelectedWhileRegistering;
    int keySelectionsOutsideRegister = 0;

  private:
    static size_t Index(int oneBased) { return static_cast<size_t>(oneBased - 1); }
    static bool IsKeyCell(int c, int r)
    {
        const bool inside = c >= 1 && c <= kStepCount && r >= 1 && r <= kKeyCount;
        EXPECT_TRUE(inside) << "key cell " << c << "," << r << " does not exist";
        return inside;
    }

    // The window's cell-selection rule as far as the operations depend on it: quiet while a register
    // runs, otherwise the transmit selection follows the entry the cell names.
    void CellSelected()
    {
        if (registerRunning)
            return;
        ++keySelectionsOutsideRegister;
        const int entry = KeyCellEntry(KeyCell(current.c, current.r));
        if (entry > 0)
            transmitRow = entry;
    }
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

QByteArray ExpectedKeyRow(const KeyTableData& keys, int r)
{
    QByteArray line = Printed("Kdata:%02d", r);
    for (const QString& cell : keys.cells[static_cast<size_t>(r - 1)])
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

QList<QByteArray> ExpectedRegister(const TestView& view, bool withKsave = true)
{
    QList<QByteArray> lines = {"Setup:KYSET"};
    for (int r = 1; r <= kKeyCount; ++r)
        lines << ExpectedKeyRow(view.keys, r);
    if (withKsave)
        lines << "Ksave";
    for (int n = 1; n <= kTransmitEntryCount; ++n) {
        const TransmitEntry& e = view.table->records[static_cast<size_t>(n - 1)];
        if (e.Twc != 0)
            lines << ExpectedFieldLines(e) << Printed("Tws:%03d", n);
    }
    lines << "Setup:EXIT";
    return lines;
}

// Every key has steps (key r has r % 9 of them, so some have none and some all eight).
void FillKeys(KeyTableData& keys)
{
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c) {
            QString& cell = keys.cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
            cell = c <= r % 9 ? QString::asprintf("%03d(F%02d:W%02d)", (r * 8 + c) % 200 + 1,
                                                  (r + c) % 99 + 1, r * c % 100)
                              : QString();
        }
    }
    // The example row: step 1 001(F03:W01), step 2 012(F01:W15), the rest empty.
    keys.cells[0] = {"001(F03:W01)", "012(F01:W15)", "", "", "", "", "", ""};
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
        SetReplyTarget(&view);
        SetLinkView(&view);
        view.tablePath = TempPath("table.Csv");
    }
    void TearDown() override
    {
        ClosePort();
        SetReplyTarget(nullptr);
        SetLinkView(nullptr);
        SimFixture::TearDown();
        device.reset();
    }

    void UseDevice(SimDevice::Options options)
    {
        auto fresh = std::make_unique<SimDevice>(options);
        fresh->Attach(Sim());
        device = std::move(fresh);
    }

    void FillFullTable()
    {
        FillKeys(view.keys);
        for (int n = 1; n <= kTransmitEntryCount; ++n)
            FillEntry(*view.table, n);
        FillExampleEntry(*view.table);
    }

    // A small table: every key filled by FillKeys, entries 2 and 5 used.
    void FillSmallTable()
    {
        FillKeys(view.keys);
        FillEntry(*view.table, 2);
        FillEntry(*view.table, 5);
    }

    // The lines the simulator has received once it has at least count of them.
    QList<QByteArray> WireAfter(qsizetype count)
    {
        Sim().WaitForLines(static_cast<int>(count), kLinesWaitMs);
        return Sim().ReceivedLines();
    }

    QString LayoutPath() const { return TempPath("table.VQX"); }

    TestView view;
    std::unique_ptr<SimDevice> device;
};

QList<QByteArray> KeyRowPrefix(const TestView& view, int rows)
{
    QList<QByteArray> lines = {"Setup:KYSET"};
    for (int r = 1; r <= rows; ++r)
        lines << ExpectedKeyRow(view.keys, r);
    return lines;
}

} // namespace

TEST_F(DeviceSequenceTest, RegisterOfAFullyUsedTable)
{
    FillFullTable();
    view.transmitRow = 9;
    const QList<QByteArray> expected = ExpectedRegister(view);

    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Completed);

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
        EXPECT_EQ(device->KeyRow(r), ExpectedKeyRow(view.keys, r)) << r;
    for (int n = 1; n <= kTransmitEntryCount; ++n)
        EXPECT_EQ(device->Entry(n), ExpectedFieldLines(view.table->records[static_cast<size_t>(n - 1)])) << n;

    // The window's side: the question, the result, the layout file beside the table file, the log
    // of the key rows, the selections walking as progress.
    EXPECT_EQ(view.asked, QStringList{Caption(kRegisterQuestion)});
    EXPECT_EQ(view.told, QStringList{Caption(kRegisterDone)});
    EXPECT_EQ(view.layoutWrites, QStringList{LayoutPath()});
    QByteArray layout;
    ASSERT_TRUE(ReadWholeFile(LayoutPath(), &layout));
    EXPECT_EQ(layout, FormatLayoutFile(view.keys));
    EXPECT_FALSE(view.tableEdited);
    EXPECT_FALSE(view.registerRunning);
    QStringList keyRows;
    for (int r = 1; r <= kKeyCount; ++r)
        keyRows << QString::fromLatin1(ExpectedKeyRow(view.keys, r));
    EXPECT_EQ(view.log, keyRows) << "outside service mode only the key rows are logged";
    QList<int> walk;
    for (int r = 1; r <= kKeyCount; ++r)
        walk << r;
    walk << 1 << 1; // back to row 1 after the rows, and again after success
    EXPECT_EQ(view.keyRowsSelectedWhileRegistering, walk);
    EXPECT_EQ(view.keySelectionsOutsideRegister, 0);
    EXPECT_EQ(view.transmitRowsSelected.size(), kTransmitEntryCount);
    EXPECT_EQ(view.transmitRowsSelected.last(), kTransmitEntryCount);
    EXPECT_EQ(view.current, (KeyCellPos{1, 1}));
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
        UseDevice({.ksaveLine = c.ksaveLine});
        QFile::remove(LayoutPath());
        view = {};
        view.tablePath = TempPath("table.Csv");
        view.serviceMode = c.serviceMode;
        FillKeys(view.keys);
        // Unused entries keep their text and data, only their Twc is 0.
        for (int n = 1; n <= kTransmitEntryCount; ++n) {
            FillEntry(*view.table, n);
            if (!c.used.contains(n))
                view.table->records[static_cast<size_t>(n - 1)].Twc = 0;
        }
        const QList<QByteArray> expected = ExpectedRegister(view);

        EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Completed);

        EXPECT_EQ(WireAfter(expected.size()), expected);
        QList<int> ascending = c.used;
        std::sort(ascending.begin(), ascending.end());
        EXPECT_EQ(view.transmitRowsSelected, ascending);
        EXPECT_EQ(view.told, QStringList{Caption(kRegisterDone)});
        EXPECT_TRUE(QFile::exists(LayoutPath()));
        QStringList logged;
        for (int r = 1; r <= kKeyCount; ++r)
            logged << QString::fromLatin1(ExpectedKeyRow(view.keys, r));
        if (c.serviceMode) {
            for (int n : ascending) {
                for (const QByteArray& line :
                     ExpectedFieldLines(view.table->records[static_cast<size_t>(n - 1)]))
                    logged << QString::fromLatin1(line);
            }
        }
        EXPECT_EQ(view.log, logged);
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
        view = {};
        view.tablePath = c.tablePath;
        view.writeLayouts = c.write;
        FillSmallTable();

        EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Completed);

        EXPECT_EQ(view.layoutWrites, QStringList{c.layoutPath});
        EXPECT_EQ(view.told, QStringList{Caption(kRegisterDone)});
        EXPECT_FALSE(view.tableEdited);
    }
    EXPECT_TRUE(QFile::exists(TempPath("Dat/remote.table.VQX")));
    EXPECT_FALSE(QFile::exists(TempPath("missing/table.VQX")));
    EXPECT_EQ(QDir(TempPath("Dat")).entryList({"lower.*"}, QDir::Files), QStringList{"lower.vqx"});
    QByteArray layout;
    ASSERT_TRUE(ReadWholeFile(TempPath("Dat/lower.vqx"), &layout));
    EXPECT_EQ(layout, FormatLayoutFile(view.keys));
}

TEST_F(DeviceSequenceTest, RegisterDeclinedOrWithoutLinkSendsNothing)
{
    FillSmallTable();
    view.answers = {false};
    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Declined);
    EXPECT_EQ(view.asked.size(), 1);

    ClosePort();
    rs232c.PortName = TempPath("no-such-port");
    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::NotConnected);
    EXPECT_EQ(view.asked.size(), 1) << "no question without a link";

    EXPECT_FALSE(Sim().WaitForLines(1, 300));
    EXPECT_TRUE(view.told.isEmpty());
    EXPECT_TRUE(view.tableEdited);
    EXPECT_FALSE(QFile::exists(LayoutPath()));
}

TEST_F(DeviceSequenceTest, RegisterRefusesAKeyCellTheWireCannotCarry)
{
    FillSmallTable();
    view.keys.cells[11][3] = "004(F100:W01)";
    view.tableEdited = true;

    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::BadInput);

    EXPECT_TRUE(view.asked.isEmpty()) << "refused before the question";
    ASSERT_EQ(view.problems.size(), 1);
    EXPECT_TRUE(view.problems[0].contains("key 12 step 4")) << qPrintable(view.problems[0]);
    ASSERT_EQ(view.told.size(), 1);
    EXPECT_TRUE(view.told[0].startsWith(QString::fromUtf8(kDeviceWarningCaption) + "|key 12 step 4"));
    EXPECT_FALSE(Sim().WaitForLines(1, 300)) << "nothing reaches the device";
    EXPECT_EQ(device->KeyRow(12), "Kdata:12" + QByteArray(",---(--:--)").repeated(kStepCount));
    EXPECT_FALSE(QFile::exists(LayoutPath()));
    EXPECT_TRUE(view.tableEdited);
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
        // The entries go on after a missing acknowledgement, but the register has failed.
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
        view = {};
        view.tablePath = TempPath("table.Csv");
        FillSmallTable();

        EXPECT_EQ(RegisterToDevice(view), c.outcome);

        QList<QByteArray> expected = KeyRowPrefix(view, c.rows);
        if (c.ksave)
            expected << "Ksave";
        if (c.entries) {
            for (int n : {2, 5})
                expected << ExpectedFieldLines(view.table->records[static_cast<size_t>(n - 1)])
                         << Printed("Tws:%03d", n);
        }
        expected << "Setup:EXIT";
        EXPECT_EQ(WireAfter(expected.size()), expected);
        EXPECT_FALSE(Sim().WaitForLines(static_cast<int>(expected.size()) + 1, 200))
            << "nothing after Setup:EXIT";

        EXPECT_EQ(view.told, QStringList{Caption(kRegisterAborted)});
        ASSERT_EQ(view.problems.size(), 1);
        EXPECT_TRUE(view.problems[0].contains(QLatin1String(c.where))) << qPrintable(view.problems[0]);
        EXPECT_FALSE(QFile::exists(LayoutPath()));
        EXPECT_TRUE(view.tableEdited);
        EXPECT_FALSE(view.registerRunning);
        if (!c.ksave) {
            EXPECT_EQ(device->KeyRow(6), "Kdata:06" + QByteArray(",---(--:--)").repeated(kStepCount))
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
    device->SetExtraKloadLines({
        "Kdata:06,003(02:10),004(00:05),005(01:01)" + QByteArray(",---(--:--)").repeated(5), // F 00 ends it
        "Kdata:07,003(02:10),004(01:--),005(01:01)" + QByteArray(",---(--:--)").repeated(5), // W -- ends it
        "Kdata:00,009(09:09)" + empty7,                                                      // no such key
        "Kdata:71,009(09:09)" + empty7,
        "Kdata:-5,009(09:09)" + empty7,
        "Kdata:08\x01\x7f garbage \xff",
        "Kdata",
        "xKdata:09,009(09:09)" + empty7,
        "Dev:KID:0A",
    });
    // Whatever the grid held before is cleared first.
    for (int r = 1; r <= kKeyCount; ++r)
        view.keys.cells[static_cast<size_t>(r - 1)].fill(QStringLiteral("111(F11:W11)"));
    view.tableEdited = false;

    EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Completed);

    KeyTableData expected;
    expected.cells[0][0] = "001(F03:W01)";
    expected.cells[0][1] = "012(F01:W15)";
    expected.cells[4][0] = "003(F02:W10)";
    expected.cells[5][0] = "003(F02:W10)";
    expected.cells[6][0] = "003(F02:W10)";
    expected.cells[69] = {"001(F01:W01)", "002(F02:W02)", "003(F03:W03)", "004(F04:W04)",
                          "005(F05:W05)", "006(F06:W06)", "007(F07:W07)", "200(F99:W99)"};
    for (int r = 1; r <= kKeyCount; ++r)
        EXPECT_EQ(view.keys.cells[static_cast<size_t>(r - 1)], expected.cells[static_cast<size_t>(r - 1)])
            << r;

    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    EXPECT_EQ(view.asked, QStringList{Caption(kReadBackQuestion)});
    EXPECT_EQ(view.told, QStringList{Caption(kReadBackDone)});
    EXPECT_TRUE(view.tableEdited);
    EXPECT_FALSE(view.readBackRunning);
    EXPECT_EQ(view.current.r, 1);
    EXPECT_EQ(view.recvLog.size(), 70 + 9 + 1) << "every line is logged during the read back";
    EXPECT_EQ(view.recvLog.last(), "Kload:End");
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
        view = {};
        view.keys.cells[3][2] = "004(F03:W01)";
        view.keys.cells[69][7] = "200(F01:W99)";
        const KeyTableData before = view.keys;
        view.tableEdited = c.editedBefore;

        EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Failed);

        EXPECT_EQ(view.told, QStringList{Caption(kReadBackFailed)});
        EXPECT_EQ(view.keys.cells, before.cells);
        EXPECT_EQ(view.tableEdited, c.editedBefore);
        EXPECT_FALSE(view.readBackRunning);
        EXPECT_EQ(view.current, (KeyCellPos{1, 1}));
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
        // The lines that did arrive were logged all the same.
        EXPECT_EQ(view.recvLog.size(), c.linesBeforeSilence.size());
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

    EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Completed);
    EXPECT_EQ(view.keys.cells[69][0], "009(F09:W09)");
    EXPECT_EQ(view.told, QStringList{Caption(kReadBackDone)});
    EXPECT_TRUE(view.problems.isEmpty());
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
        view = {};
        view.keys.cells[7][0] = "111(F11:W11)";
        const KeyTableData before = view.keys;
        view.tableEdited = false;

        EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Failed);

        EXPECT_EQ(view.told, QStringList{Caption(kReadBackFailed)});
        ASSERT_EQ(view.problems.size(), 1);
        EXPECT_TRUE(view.problems[0].contains(QLatin1String(c.named))) << qPrintable(view.problems[0]);
        EXPECT_EQ(view.keys.cells, before.cells);
        EXPECT_FALSE(view.tableEdited);
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));

        // The line is clean again: the same device reads back whole.
        Sim().ClearReceived();
        view.told.clear();
        view.problems.clear();
        EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Completed);
        EXPECT_EQ(view.keys.cells[7][0], "005(F02:W03)");
        EXPECT_TRUE(view.problems.isEmpty());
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
        view = {};
        for (qsizetype i = 0; i < c.rowCells.size(); ++i)
            view.keys.cells[static_cast<size_t>(c.start.r - 1)][static_cast<size_t>(i)] = c.rowCells[i];
        // Selecting the cell moves the transmit selection to its entry, as the window does.
        view.SelectKeyRow(c.start.r);
        view.SelectKeyColumn(c.start.c);
        const QList<QByteArray> firedBefore = device->Fired();

        const DeviceOutcome expected = !c.fired.isEmpty()     ? DeviceOutcome::Completed
                                       : c.rowCells.isEmpty() ? DeviceOutcome::NothingToSend
                                                              : DeviceOutcome::BadInput;
        EXPECT_EQ(FireKeyStepTest(view), expected);
        EXPECT_EQ(view.problems.size(), expected == DeviceOutcome::BadInput ? 1 : 0);

        EXPECT_EQ(view.current, c.next);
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
    view.keys.cells[68] = {"001(F01:W01)", "002(F02:W02)", "", "", "", "", "", ""};
    view.keys.cells[69] = {"003(F03:W03)", "", "", "", "", "", "", "004(F04:W04)"};
    view.SelectKeyRow(69);
    view.SelectKeyColumn(1);
    for (int press = 0; press < 3; ++press)
        EXPECT_EQ(FireKeyStepTest(view), DeviceOutcome::Completed);
    // Key 69 steps 1 and 2, then key 70 step 1, whose next step is empty but there is no next key,
    // so step 2 (empty) is selected and fires nothing.
    EXPECT_EQ(FireKeyStepTest(view), DeviceOutcome::NothingToSend);
    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Twt:001,001", "Twt:002,002", "Twt:003,003"}));
    EXPECT_EQ(view.current, (KeyCellPos{2, 70}));
    EXPECT_EQ(view.transmitRow, 3);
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
        view = {};
        view.serviceMode = c.serviceMode;
        FillEntry(*view.table, c.row);
        view.table->cells[static_cast<size_t>(c.row - 1)].Result = c.result;
        view.transmitRow = c.row;
        const QList<QByteArray> fields =
            ExpectedFieldLines(view.table->records[static_cast<size_t>(c.row - 1)]);

        const DeviceOutcome outcome = FireEntryTest(view);

        EXPECT_EQ(view.transmitRow, c.nextRow);
        EXPECT_EQ(view.connectionChecks, 1);
        if (c.result.isEmpty()) {
            EXPECT_EQ(outcome, DeviceOutcome::NothingToSend);
            EXPECT_FALSE(Sim().WaitForLines(1, 200));
            EXPECT_TRUE(view.log.isEmpty());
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
        EXPECT_EQ(view.log, logged);
    }
}

TEST_F(DeviceSequenceTest, TypedCommandGoesOutInCp932)
{
    EXPECT_EQ(SendTypedCommand(view, QString::fromUtf8("Ver ①～")), DeviceOutcome::Completed);
    EXPECT_EQ(SendTypedCommand(view, QString::fromUtf8("Ver ①～")), DeviceOutcome::Completed);
    EXPECT_EQ(SendTypedCommand(view, QString()), DeviceOutcome::NothingToSend);
    const QByteArray cp932("Ver \x87\x40\x81\x60");
    EXPECT_EQ(WireAfter(2), (QList<QByteArray>{cp932, cp932}));
    EXPECT_EQ(view.history, QStringList{QString::fromUtf8("Ver ①～")});
    EXPECT_EQ(view.connectionChecks, 3);
}

TEST_F(DeviceSequenceTest, HangUpDuringARegister)
{
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "the removal probe closes the port" : "the port stays open, faulted");
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        QFile::remove(LayoutPath());
        view = {};
        view.tablePath = TempPath("table.Csv");
        view.probeOnLinkLost = probe;
        FillSmallTable();

        // In the key rows: broken off, and said so.
        device->AddFault({SimFault::Kind::HangUp, "Kdata:35", 0});
        EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::BrokenOff);
        EXPECT_EQ(Sim().ReceivedLines(), KeyRowPrefix(view, 35));
        EXPECT_EQ(view.told, QStringList{Caption(kRegisterAborted)});
        ASSERT_EQ(view.problems.size(), 1);
        EXPECT_TRUE(view.problems[0].contains("key row 35")) << qPrintable(view.problems[0]);
        EXPECT_FALSE(view.registerRunning);
        EXPECT_FALSE(QFile::exists(LayoutPath()));
        view.told.clear();
        // The operation may see the fault before the link's notice arrives; once it has, the probe
        // has closed the port, or the port stays open with its fault.
        EXPECT_TRUE(WaitUntil([&] { return view.linkLosses > 0; }));
        EXPECT_EQ(static_cast<bool>(rs232c.portOpen), !probe);

        // The adapter comes back: the next register reopens the port and goes through.
        ASSERT_TRUE(Sim().Restart());
        Sim().ClearReceived();
        EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Completed);
        const QList<QByteArray> expected = ExpectedRegister(view);
        EXPECT_EQ(WireAfter(expected.size()), expected);
        EXPECT_EQ(view.told, QStringList{Caption(kRegisterDone)});
    }
}

TEST_F(DeviceSequenceTest, HangUpDuringTheEntriesOfAFullRegister)
{
    // 200 used entries: waiting out every line of a dead link would take more than an hour.
    FillFullTable();
    device->AddFault({SimFault::Kind::HangUp, "Tws:002", 0});

    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Failed);

    const QList<QByteArray> wire = Sim().ReceivedLines();
    ASSERT_FALSE(wire.isEmpty());
    EXPECT_EQ(wire.last(), "Tws:002");
    EXPECT_EQ(view.told, QStringList{Caption(kRegisterAborted)});
    EXPECT_FALSE(QFile::exists(LayoutPath()));
    EXPECT_FALSE(view.registerRunning);
}

TEST_F(DeviceSequenceTest, HangUpDuringAReadBack)
{
    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "the removal probe closes the port" : "the port stays open, faulted");
        ASSERT_TRUE(StartSim({}));
        UseDevice({});
        ASSERT_TRUE(device->SetKeyRow("Kdata:02,002(02:02)" + QByteArray(",---(--:--)").repeated(7)));
        view = {};
        view.probeOnLinkLost = probe;
        view.keys.cells[0][0] = "001(F01:W01)";
        view.tableEdited = false;
        device->AddFault({SimFault::Kind::HangUp, "Kload", 0});

        EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Failed);
        EXPECT_EQ(view.told, QStringList{Caption(kReadBackFailed)});
        EXPECT_FALSE(view.readBackRunning);
        EXPECT_FALSE(view.tableEdited);
        EXPECT_EQ(view.keys.cells[0][0], "001(F01:W01)");

        ASSERT_TRUE(Sim().Restart());
        Sim().ClearReceived();
        EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Completed);
        EXPECT_EQ(view.keys.cells[1][0], "002(F02:W02)");
        EXPECT_TRUE(view.keys.cells[0][0].isEmpty()) << "a read back that succeeds replaces the table";
        EXPECT_TRUE(view.tableEdited);
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    }
}

TEST_F(DeviceSequenceTest, SecondOperationDuringARegisterIsRefused)
{
    FillSmallTable();
    // Entry 1 and the current key cell would fire if the tests were not refused.
    FillEntry(*view.table, 1);
    // Row 11's late ACK holds the register in a wait while the other buttons are pressed.
    device->AddFault({SimFault::Kind::Delay, "Kdata:11", 500});
    QList<DeviceOutcome> seconds;
    bool runningSeen = false;
    RunWhen([&] { return Sim().ReceivedLines().size() >= 12; },
            [&] {
                runningSeen = DeviceOperationRunning();
                seconds << RegisterToDevice(view) << ReadBackFromDevice(view) << FireEntryTest(view)
                        << FireKeyStepTest(view) << SendTypedCommand(view, "Ver");
            });

    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Completed);

    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(DeviceOperationRunning());
    EXPECT_EQ(seconds, QList<DeviceOutcome>(5, DeviceOutcome::Refused));
    const QString holder = QString::fromLatin1(kRegisterUser);
    EXPECT_EQ(view.busy,
              (QStringList{PortBusyText(kRegisterUser, holder), PortBusyText(kReadBackUser, holder),
                           PortBusyText(kEntryTestUser, holder), PortBusyText(kKeyStepTestUser, holder),
                           PortBusyText(kTerminalUser, holder)}));
    EXPECT_EQ(view.asked.size(), 1);
    EXPECT_EQ(view.connectionChecks, 1);
    const QList<QByteArray> expected = ExpectedRegister(view);
    EXPECT_EQ(WireAfter(expected.size()), expected);
    EXPECT_FALSE(Sim().WaitForLines(static_cast<int>(expected.size()) + 1, 200));
}

TEST_F(DeviceSequenceTest, StoppingARegisterEndsItWithSetupExit)
{
    FillFullTable();
    // The window closes while the register waits for row 11's late ACK.
    device->AddFault({SimFault::Kind::Delay, "Kdata:11", 800});
    RunWhen([&] { return Sim().ReceivedLines().size() >= 12; }, [] { EXPECT_TRUE(StopDeviceOperation()); });

    EXPECT_EQ(RegisterToDevice(view), DeviceOutcome::Stopped);

    EXPECT_FALSE(StopDeviceOperation());
    const QList<QByteArray> expected = KeyRowPrefix(view, 11) << "Setup:EXIT";
    EXPECT_EQ(WireAfter(expected.size()), expected);
    EXPECT_FALSE(Sim().WaitForLines(static_cast<int>(expected.size()) + 1, 1000))
        << "nothing after Setup:EXIT";
    EXPECT_TRUE(view.told.isEmpty());
    EXPECT_FALSE(view.registerRunning);
    EXPECT_TRUE(view.tableEdited);
    EXPECT_FALSE(QFile::exists(LayoutPath()));
}

TEST_F(DeviceSequenceTest, StoppingAReadBackEndsItWithoutWaiting)
{
    device->AddFault({SimFault::Kind::Silent, "Kload", 0});
    view.keys.cells[6][1] = "007(F02:W03)";
    view.tableEdited = false;
    RunWhen([&] { return Sim().ReceivedLines().size() >= 2; }, [] { EXPECT_TRUE(StopDeviceOperation()); });

    EXPECT_EQ(ReadBackFromDevice(view), DeviceOutcome::Stopped);

    EXPECT_EQ(view.keys.cells[6][1], "007(F02:W03)");
    EXPECT_FALSE(view.tableEdited);

    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    EXPECT_TRUE(view.told.isEmpty());
    EXPECT_FALSE(view.readBackRunning);
}
