// The main window's device operations against the simulated device on a pseudo-terminal: register,
// read back, the two test fires, the terminal and service mode, the device's key notices, a removed
// adapter, a second operation pressed while one waits, and closing the window in the middle of one.
// Bytes on the wire are checked on the simulator's side.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>

#include "base/AtomicFile.h"
#include "base/Cp932.h"
#include "device/DeviceLines.h"
#include "device/DeviceOperation.h"
#include "gui/R_MsgBox.h"
#include "editor/LayoutFile.h"
#include "gui/R_Main.h"
#include "editor/TableFile.h"
#include "gui/R_Download.h"
#include "base/IniFile.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/PortClaim.h"
#include "link/SerialPort.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "sim/SimDevice.h"
#include "support/GridCells.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr int kWireWaitMs = 20000;

const QByteArray kEmptySlot = ",---(--:--)";

// The lines of the three entries the test table uses, as the device must receive them.
const QList<QByteArray> kEntry1Lines = {
    "Twc:038",   "Twb:005", "Twr:002", "Twp:0:00560,001690", "Twp:1:00560,000560", "Twp:2:00000,000000",
    "Twd:010111"};
const QList<QByteArray> kEntry3Lines = {
    "Twc:005", "Twb:002", "Twr:001", "Twp:0:00100,000200", "Twp:1:00000,000000", "Twd:AB"};
const QList<QByteArray> kEntry200Lines = {"Twc:007", "Twb:000", "Twr:000", "Twp:0:00000,000000", "Twd:"};

// Entries 1, 3 and 200 in use (entry 2 has a comment but no Result); keys 1 and 2 filled.
std::unique_ptr<TransmitTableData> TestTable()
{
    auto table = std::make_unique<TransmitTableData>();
    TransmitEntry& e1 = table->records[0];
    e1.Twc = 38;
    e1.Twb = 5;
    e1.Twr = 2;
    e1.TwpFirst[0] = 560;
    e1.TwpSecond[0] = 1690;
    e1.TwpFirst[1] = 560;
    e1.TwpSecond[1] = 560;
    e1.Twd[1] = 1;
    e1.Twd[3] = 1;
    e1.Twd[4] = 1;
    TransmitEntry& e3 = table->records[2];
    e3.Twc = 5;
    e3.Twb = 2;
    e3.Twr = 1;
    e3.TwpFirst[0] = 100;
    e3.TwpSecond[0] = 200;
    e3.Twd[0] = 0xA;
    e3.Twd[1] = 0xB;
    table->records[199].Twc = 7;
    table->cells[0] = {QStringLiteral("power"), QStringLiteral("ok"), QStringLiteral("A"),
                       QStringLiteral("3")};
    table->cells[1] = {QStringLiteral("not learned"), QString(), QStringLiteral("-"), QString()};
    table->cells[2] = {QStringLiteral("volume"), QStringLiteral("ok"), QStringLiteral("B"),
                       QStringLiteral("2")};
    table->cells[199] = {QStringLiteral("last"), QStringLiteral("ok"), QStringLiteral("C"),
                         QStringLiteral("1")};
    // A blank Carry ends the table file: the unused entries carry a dash.
    for (TransmitCells& cells : table->cells) {
        if (cells.Carry.isEmpty())
            cells.Carry = QStringLiteral("-");
    }
    return table;
}

KeyTableData TestKeys()
{
    KeyTableData keys;
    keys.cells[0][0] = QStringLiteral("001(F03:W01)");
    keys.cells[0][1] = QStringLiteral("012(F01:W15)");
    keys.cells[1][0] = QStringLiteral("003(F02:W05)");
    return keys;
}

// The main window and the windows it needs over a temporary program folder, with the simulated
// device answering on the port named in the settings file and the test table loaded at start.
class DeviceWindowTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        device_.Attach(Sim());
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
        ASSERT_TRUE(WriteFileAtomically(TablePath(), FormatTableFile(*TestTable())));
        // A layout file saved under another letter case: the register replaces this one.
        ASSERT_TRUE(WriteFileAtomically(LayoutPath(), FormatLayoutFile(TestKeys())));
        ASSERT_TRUE(RememberSetting("FILE", "CsvFile_", TablePath()));
    }

    // Creates the windows as the program does, waits for the start-up search to open the port and
    // forgets what the device received so far.
    void CreateWindows()
    {
        CreateToolWindows(QLatin1String(kHv55Title));
        frmMain->playSound = [this](const QString& path) { cues_ << path; };
        frmMain->show();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(Sim().WaitForLines(2, 5000)); // the search's "V" and the greeting "Ver"
        // The greeting's answer (ACK, then the model line) has arrived: its ACK cannot answer the
        // first command of a test any more.
        ASSERT_TRUE(WaitUntil([&] { return Log().contains(QString::fromLatin1(deviceName)); }));
        ASSERT_EQ(Main().document->KeyCell(2, 1), QStringLiteral("012(F01:W15)")) << "the layout file was read";
        Sim().ClearReceived();
    }

    TfrmMain& Main() { return *frmMain; }
    QString TablePath() const { return TempPath("Dat/remote.Csv"); }
    QString LayoutPath() const { return TempPath("Dat/remote.vqx"); }

    // The lines the simulator has received once it has at least count of them.
    QList<QByteArray> WireAfter(qsizetype count)
    {
        Sim().WaitForLines(static_cast<int>(count), kWireWaitMs);
        return Sim().ReceivedLines();
    }

    QString Log()
    {
        Main().FlushRecvLog();
        return Main().memoRecv->toPlainText();
    }

    // Runs action with the message boxes it shows answered in order; the texts shown are collected.
    void Answering(const std::vector<std::function<void(QDialog*)>>& answers,
                   const std::function<void()>& action)
    {
        std::vector<std::function<void(QDialog*)>> recording;
        for (const auto& answer : answers) {
            recording.push_back([this, answer](QDialog* box) {
                if (auto* msg = qobject_cast<TfrmMsgBox*>(box))
                    boxes_ << msg->windowTitle() + "|" + msg->lblMsg->text();
                answer(box);
            });
        }
        EXPECT_EQ(AnswerModals(recording, action), static_cast<int>(answers.size()));
    }

    void SelectKeyCellAt(int c, int r) { SetGridCell(Main().sGridRdat, r - 1, c); }
    void DoubleClickStatusBar()
    {
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(4, 4), Main().sBar->mapToGlobal(QPointF(4, 4)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Main().sBar, &click);
    }
    void PressEnterInSendBox()
    {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(Main().cmbSendText, &enter);
    }

    static void PressYes(QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }
    static void PressNo(QDialog* box) { PressButton(box, QStringLiteral("btnNo")); }
    static QString Box(const char* text)
    {
        return QString::fromUtf8(kConfirmCaption) + "|" + QString::fromUtf8(text);
    }

    SimDevice device_;
    QStringList boxes_;
    QStringList cues_;
};

QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> Joined(std::initializer_list<QList<QByteArray>> parts)
{
    QList<QByteArray> all;
    for (const QList<QByteArray>& part : parts)
        all << part;
    return all;
}

} // namespace

// ---- Register ----

TEST_F(DeviceWindowTest, RegisterEndToEnd)
{
    CreateWindows();
    Main().document->SetEdited(true);
    SelectKeyCellAt(1, 10);
    Main().document->SelectEntry(5);
    // The selections show the progress; the key cell rule stays quiet while the key rows go out.
    QList<int> keyRows, transmitRows;
    QObject::connect(Main().document, &TableDocument::currentKeyCellChanged, Main().sGridRdat,
                     [&](int, int r) { keyRows << r; });
    QObject::connect(Main().document, &TableDocument::selectedEntryChanged, Main().sGridTdat,
                     [&](int entry) { transmitRows << entry; });
    QList<int> tagsSeen;
    RunWhen([&] { return Sim().ReceivedLines().size() >= 3; },
            [&] { tagsSeen << Main().btnTableWrite->property("Tag").toInt(); });

    Answering({PressYes, PressYes}, [&] { Main().btnTableWrite->click(); });

    // KYSET, the key rows, Ksave, three entries, the read back of the key table, EXIT.
    const QList<QByteArray> wire = WireAfter(1 + 70 + 1 + 8 + 7 + 6 + 1 + 1);
    ASSERT_EQ(wire.size(), 1 + 70 + 1 + 8 + 7 + 6 + 1 + 1) << wire.join(' ').constData();
    EXPECT_EQ(wire.first(), "Setup:KYSET");
    EXPECT_EQ(wire[1], "Kdata:01,001(03:01),012(01:15)" + kEmptySlot.repeated(6));
    EXPECT_EQ(wire[2], "Kdata:02,003(02:05)" + kEmptySlot.repeated(7));
    EXPECT_EQ(wire[70], "Kdata:70" + kEmptySlot.repeated(8));
    EXPECT_EQ(wire.mid(71), Joined({{"Ksave"},
                                    kEntry1Lines,
                                    {"Tws:001"},
                                    kEntry3Lines,
                                    {"Tws:003"},
                                    kEntry200Lines,
                                    {"Tws:200", "Kload", "Setup:EXIT"}}));
    EXPECT_EQ(device_.KeyRow(1), wire[1]);
    ASSERT_TRUE(device_.Entry(3));
    EXPECT_EQ(*device_.Entry(3), kEntry3Lines);

    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterDone)}));
    EXPECT_EQ(tagsSeen, QList<int>{1});
    EXPECT_EQ(Main().btnTableWrite->property("Tag").toInt(), 0);
    EXPECT_FALSE(Main().document->Edited());
    QList<int> allRows;
    for (int r = 1; r <= kKeyCount; ++r)
        allRows << r;
    EXPECT_EQ(keyRows, allRows << 1);
    // The entries sent, then the entry of the key cell the register ends on.
    EXPECT_EQ(transmitRows, (QList<int>{1, 3, 200, 1}));
    // Every key row sent is in the log, whatever the mode, and the log shows its end.
    EXPECT_TRUE(Log().contains(QString::fromLatin1(wire[70])));
    const QScrollBar* bar = Main().memoRecv->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The layout file beside the table file is replaced, not joined by a second copy.
    EXPECT_EQ(QDir(TempPath("Dat")).entryList({"remote.*"}, QDir::Files, QDir::Name),
              (QStringList{"remote.Csv", "remote.vqx"}));
    KeyTableData keys = TestKeys();
    keys.remKey = appSettings.RemKey;
    QByteArray layout;
    ASSERT_TRUE(ReadWholeFile(LayoutPath(), &layout));
    EXPECT_EQ(layout, FormatLayoutFile(keys));
}

TEST_F(DeviceWindowTest, RegisterWithoutKsaveAcknowledgementSaysWhereItStopped)
{
    device_.AddFault({SimFault::Kind::DropAck, "Ksave", 0});
    CreateWindows();
    Main().document->SetEdited(true);
    QFile::remove(LayoutPath());

    Answering({PressYes, PressYes}, [&] { Main().btnTableWrite->click(); });

    const QList<QByteArray> wire = WireAfter(1 + 70 + 2);
    EXPECT_EQ(wire.mid(70), (QList<QByteArray>{"Kdata:70" + kEmptySlot.repeated(8), "Ksave", "Setup:EXIT"}));
    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterAborted)}));
    const QString where = QStringLiteral("the key table's save (\"Ksave\") was not acknowledged");
    EXPECT_TRUE(Main().StatusText(1).contains(where)) << qPrintable(Main().StatusText(1));
    Main().FlushRecvLog();
    EXPECT_TRUE(Main().memoRecv->toPlainText().contains(where));
    EXPECT_FALSE(QFile::exists(LayoutPath())) << "no layout file after a failed register";
    EXPECT_TRUE(Main().document->Edited());
    EXPECT_EQ(Main().btnTableWrite->property("Tag").toInt(), 0);
}

// The register's read back finds a key row the device refused while a doubled ACK answered it; the
// window says so, with what the device holds, and writes no layout file.
TEST_F(DeviceWindowTest, ARegisterTheReadBackDoesNotConfirmSaysWhatTheDeviceHolds)
{
    const QByteArray oldRow2 = "Kdata:02,199(09:09)" + kEmptySlot.repeated(7);
    ASSERT_TRUE(device_.SetKeyRow(oldRow2));
    device_.AddFault(*ParseSimFault("double-ack:30:Kdata:01"));
    device_.AddFault(*ParseSimFault("silent:Kdata:02"));
    CreateWindows();
    Main().document->SetEdited(true);
    QByteArray layoutBefore;
    ASSERT_TRUE(ReadWholeFile(LayoutPath(), &layoutBefore));
    ASSERT_TRUE(WriteFileAtomically(LayoutPath(), layoutBefore + "# before"));

    Answering({PressYes, PressYes}, [&] { Main().btnTableWrite->click(); });

    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterAborted)}));
    EXPECT_EQ(device_.KeyRow(2), oldRow2) << "the device kept its row";
    const QString status = Main().StatusText(1);
    EXPECT_TRUE(status.contains(QLatin1String("key 2 reads back as"))) << qPrintable(status);
    EXPECT_TRUE(status.contains(QLatin1String("but it is not confirmed"))) << qPrintable(status);
    Main().FlushRecvLog();
    EXPECT_TRUE(Main().memoRecv->toPlainText().contains(QLatin1String("key 2 reads back as")));
    QByteArray layoutAfter;
    ASSERT_TRUE(ReadWholeFile(LayoutPath(), &layoutAfter));
    EXPECT_EQ(layoutAfter, layoutBefore + "# before") << "the layout file is not written";
    EXPECT_TRUE(Main().document->Edited());
}

// "Verify after Register" in the Edit menu turns the read back after a register off, and the
// setting is kept.
TEST_F(DeviceWindowTest, TheCheckAfterARegisterIsASettingOfTheEditMenu)
{
    CreateWindows();
    QAction* verify = Main().findChild<QAction*>(QStringLiteral("mmVerifyRegister"));
    ASSERT_TRUE(verify);
    EXPECT_TRUE(verify->isChecked()) << "on by default";
    EXPECT_TRUE(Main().mmEdit->actions().contains(verify));

    verify->trigger();
    Answering({PressYes, PressYes}, [&] { Main().btnTableWrite->click(); });

    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterDone)}));
    EXPECT_FALSE(Sim().ReceivedLines().contains("Kload"));
    EXPECT_TRUE(Main().StatusText(1).contains(QLatin1String("not read back"))) << qPrintable(Main().StatusText(1));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(IniFile(SettingsFilePath()).ReadString(QStringLiteral("REM"), QStringLiteral("VerifyRegister"), {}),
              QStringLiteral("0"));

    verify->trigger();
    EXPECT_TRUE(appSettings.VerifyRegister);
}

// ---- Read back ----

TEST_F(DeviceWindowTest, ReadBackFillsTheGrid)
{
    ASSERT_TRUE(device_.SetKeyRow("Kdata:05,003(02:10)" + kEmptySlot.repeated(7)));
    ASSERT_TRUE(
        device_.SetKeyRow("Kdata:70,001(01:01),002(02:02),003(03:03),004(04:04),005(05:05),006(06:06),"
                          "007(07:07),200(99:99)"));
    CreateWindows();
    Main().document->SetEdited(false);

    Answering({PressYes, PressYes}, [&] { Main().btnTableRead->click(); });

    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
    EXPECT_EQ(boxes_, (QStringList{Box(kReadBackQuestion), Box(kReadBackDone)}));
    KeyTableData expected;
    expected.cells[4][0] = "003(F02:W10)";
    expected.cells[69] = {"001(F01:W01)", "002(F02:W02)", "003(F03:W03)", "004(F04:W04)",
                          "005(F05:W05)", "006(F06:W06)", "007(F07:W07)", "200(F99:W99)"};
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c)
            EXPECT_EQ(Main().document->KeyCell(c, r),
                      expected.cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)])
                << c << "," << r;
    }
    EXPECT_EQ(Main().sGridRdat->model()->rowCount(), kKeyCount);
    EXPECT_EQ(GridText(Main().sGridRdat, 0, 0), QStringLiteral("01"));
    EXPECT_EQ(GridText(Main().sGridRdat, 69, 0), QStringLiteral("70"));
    EXPECT_TRUE(Main().document->Edited());
    EXPECT_FALSE(Main().ReadBackRunning());
    EXPECT_EQ(GridRow(Main().sGridRdat), 0);
    EXPECT_TRUE(Log().endsWith(QStringLiteral("Kload:End")));
}

TEST_F(DeviceWindowTest, FailedReadBackLeavesTheTableAsItWas)
{
    // The device sends one key line and then falls silent: no "Kload:End", no ACK.
    const DeviceSimulator::Responder silentKload = [this](const QByteArray& line) {
        if (line != "Kload")
            return device_.Answer(line);
        DeviceSimulator::Answer answer;
        answer.ack = false;
        answer.lines = {"Kdata:04,009(09:09)" + kEmptySlot.repeated(7)};
        return answer;
    };
    Sim().SetResponder(silentKload);
    CreateWindows();
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with unsaved edits" : "without unsaved edits");
        if (edited) {
            // A fresh line: the ACK of the first read back's "Setup:EXIT" must not answer this one.
            ClosePort();
            ASSERT_TRUE(StartSim({}));
            Sim().SetResponder(silentKload);
        }
        boxes_.clear();
        Main().document->SetEdited(edited);

        Answering({PressYes, PressYes}, [&] { Main().btnTableRead->click(); });

        EXPECT_EQ(boxes_, (QStringList{Box(kReadBackQuestion), Box(kReadBackFailed)}));
        EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
        const KeyTableData keys = TestKeys();
        for (int r = 1; r <= kKeyCount; ++r) {
            for (int c = 1; c <= kStepCount; ++c)
                EXPECT_EQ(Main().document->KeyCell(c, r),
                          keys.cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)])
                    << c << "," << r;
        }
        EXPECT_EQ(Main().document->Edited(), edited);
        EXPECT_FALSE(Main().ReadBackRunning());
        EXPECT_TRUE(Log().contains(QStringLiteral("Kdata:04,009(09:09)"))) << "what arrived is still logged";
    }
}

// ---- Test fires ----

TEST_F(DeviceWindowTest, EntryTestFiresAndWalksDown)
{
    struct Case
    {
        const char* name;
        int row;
        QList<QByteArray> wire; // empty: nothing is sent
        int nextRow;
    };
    const std::vector<Case> cases = {
        {"entry 1 fires and the next row is selected", 1, Joined({kEntry1Lines, {"Twf:001"}}), 2},
        {"an entry without Result sends nothing and stays", 2, {}, 2},
        {"entry 3", 3, Joined({kEntry3Lines, {"Twf:003"}}), 4},
        {"the last entry fires and stays", 200, Joined({kEntry200Lines, {"Twf:200"}}), 200},
    };
    CreateWindows();
    DoubleClickStatusBar();
    ASSERT_TRUE(Main().serviceMode);
    ASSERT_TRUE(Main().btnTdatTest->isVisible());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearReceived();
        Main().ClearRecvLog();
        Main().document->SelectEntry(c.row);

        Main().btnTdatTest->click();
        // A marker after the press: everything the press sent is on the wire before it.
        Main().cmbSendText->setEditText(QStringLiteral("Ver"));
        Main().btnSendText->click();

        EXPECT_EQ(WireAfter(c.wire.size() + 1), c.wire + QList<QByteArray>{"Ver"});
        EXPECT_EQ(Main().document->SelectedEntry(), c.nextRow);
        // In service mode the field lines are logged as they go.
        for (const QByteArray& line : c.wire.mid(0, c.wire.size() - 1))
            EXPECT_TRUE(Log().contains(QString::fromLatin1(line))) << line.constData();
    }
    EXPECT_TRUE(device_.Fired().contains("Twf:200"));
}

TEST_F(DeviceWindowTest, KeyStepTestWalksThroughTheSteps)
{
    struct Step
    {
        QByteArray fired; // empty: nothing is sent
        KeyCellPos next;
        int transmitRow; // the selection follows the next cell's entry
    };
    const std::vector<Step> walk = {
        {"Twt:001,003", {2, 1}, 12},
        {"Twt:012,001", {1, 2}, 3}, // step 3 of key 1 is empty: on to key 2
        {"Twt:003,002", {1, 3}, 3}, // key 3 is empty: the transmit selection stays
        {"", {1, 3}, 3},            // an empty cell sends nothing and does not move
    };
    CreateWindows();
    SelectKeyCellAt(1, 1);
    ASSERT_EQ(Main().document->SelectedEntry(), 1);
    int step = 0;
    for (const Step& s : walk) {
        SCOPED_TRACE(step++);
        Sim().ClearReceived();
        Main().btnRdatTest->click();
        SendTypedCommand(Main(), QStringLiteral("Ver")); // the marker

        const QList<QByteArray> expected =
            s.fired.isEmpty() ? QList<QByteArray>{"Ver"} : QList<QByteArray>{s.fired, "Ver"};
        EXPECT_EQ(WireAfter(expected.size()), expected);
        EXPECT_EQ(Main().document->CurrentKeyCell(), s.next);
        EXPECT_EQ(Main().document->SelectedEntry(), s.transmitRow);
    }
    EXPECT_EQ(device_.Fired(), (QList<QByteArray>{"Twt:001,003", "Twt:012,001", "Twt:003,002"}));
}

TEST_F(DeviceWindowTest, KeyStepTestRightAfterARegisterOrReadBackFiresTheSelectedCell)
{
    // Before each operation key 1 names entries 1 and 12 in the table; the device's names 5 and 6.
    ASSERT_TRUE(device_.SetKeyRow("Kdata:01,005(02:01),006(01:01)" + kEmptySlot.repeated(6)));
    struct Case
    {
        const char* name;
        QPushButton* TfrmMain::*button;
        QByteArray fired;
    };
    const std::vector<Case> cases = {
        {"after a read back: the step read", &TfrmMain::btnTableRead, "Twt:005,002"},
        {"after a register: the table's step", &TfrmMain::btnTableWrite, "Twt:001,003"},
    };
    CreateWindows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Main().document->SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
        Main().document->SetKeyCell(2, 1, QStringLiteral("012(F01:W15)"));
        // Another step is selected first, so its entry is the selected one when the operation starts.
        SelectKeyCellAt(1, 2);
        SelectKeyCellAt(2, 1);
        ASSERT_EQ(Main().document->SelectedEntry(), 12);
        Answering({PressYes, PressYes}, [&] { (Main().*c.button)->click(); });
        ASSERT_EQ(Main().document->CurrentKeyCell(), (KeyCellPos{1, 1}));
        ASSERT_TRUE(WaitUntil([this] { return Sim().ReceivedLines().contains("Setup:EXIT"); }));
        Sim().ClearReceived();

        Main().btnRdatTest->click();
        SendTypedCommand(Main(), QStringLiteral("Ver")); // the marker

        EXPECT_EQ(WireAfter(2), (QList<QByteArray>{c.fired, "Ver"}));
        EXPECT_EQ(device_.Fired().last(), c.fired);
        EXPECT_EQ(Main().document->SelectedEntry(), KeyCellEntry(Main().document->KeyCell(2, 1)))
            << "the transmit table shows the entry of the step the walk moved to";
    }
}

// ---- Editing while an operation runs ----

TEST_F(DeviceWindowTest, NothingChangesTheKeyTableDuringARegisterOrReadBack)
{
    // A late ACK holds each operation in a wait while the user tries every editing command.
    device_.AddFault({SimFault::Kind::Delay, "Kdata:11", 500});
    device_.AddFault({SimFault::Kind::Delay, "Kload", 500});
    CreateWindows();
    struct Case
    {
        const char* name;
        QPushButton* TfrmMain::*button;
        QByteArray waitFor; // the line the operation waits on
        qsizetype wireSize;
    };
    const std::vector<Case> cases = {
        {"register", &TfrmMain::btnTableWrite, "Kdata:11", 1 + 70 + 1 + 8 + 7 + 6 + 1},
        {"read back", &TfrmMain::btnTableRead, "Kload", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearReceived();
        SelectKeyCellAt(2, 1);
        Main().document->SetEdited(true);
        TableDocument::KeyState during;
        QStringList refusals;
        QList<bool> enabled;
        int boxesDuring = 0;
        RunWhen(
            [&] {
                const QList<QByteArray> lines = Sim().ReceivedLines();
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QByteArray& line) { return line.startsWith(c.waitFor); });
            },
                [&] {
                    during = Main().document->CurrentKeyState();
                    for (QAction* action : {Main().mmCleate, Main().mmFileOpen, Main().mmFileSave, Main().ppLeftDel,
                                            Main().ppUnderDel, Main().mmUndo, Main().mmRedo})
                        enabled << action->isEnabled();
                    for (QWidget* control : {static_cast<QWidget*>(Main().btnLayout),
                                             static_cast<QWidget*>(Main().btnWait),
                                             static_cast<QWidget*>(Main().cmbRemKey)})
                        enabled << control->isEnabled();
                    // The handlers refuse even when called by another way in.
                    for (const auto& command : std::vector<std::function<void()>>{
                             [this] { Main().mmCleateClick(); }, [this] { Main().mmFileOpenClick(); },
                             [this] { Main().mmFileSaveClick(); }, [this] { Main().LayoutSet(); },
                             [this] { Main().ApplyWait(); }, [this] { Main().ppUnderDelClick(); }}) {
                        Main().ShowStatus(1, QString());
                        boxesDuring += AnswerModals({[](QDialog* box) { box->reject(); }}, command);
                        refusals << Main().StatusText(1);
                    }
                    EXPECT_FALSE(Main().document->Undo());
                    EXPECT_FALSE(Main().document->DeleteStepsRightOfCurrent());
                    EXPECT_EQ(Main().document->CurrentKeyState(), during);
                });

        Answering({PressYes, PressYes}, [&] { (Main().*c.button)->click(); });

        EXPECT_EQ(enabled, QList<bool>(10, false));
        EXPECT_EQ(boxesDuring, 0) << "no question or dialog opens";
        const QString holder = QString::fromLatin1(c.button == &TfrmMain::btnTableWrite ? kRegisterUser : kReadBackUser);
        EXPECT_EQ(refusals, (QStringList{PortBusyText("New", holder), PortBusyText("Open", holder),
                                         PortBusyText("Save", holder), PortBusyText("Layout Set", holder),
                                         PortBusyText("Wait", holder), PortBusyText("Delete", holder)}));
        // One clean sequence on the wire, and every control back once it has ended.
        const QList<QByteArray> wire = WireAfter(c.wireSize);
        EXPECT_EQ(wire.first(), "Setup:KYSET");
        EXPECT_EQ(wire.last(), "Setup:EXIT");
        EXPECT_EQ(wire.count("Setup:KYSET"), 1);
        EXPECT_TRUE(Main().btnLayout->isEnabled());
        EXPECT_TRUE(Main().mmFileOpen->isEnabled());
    }
}

TEST_F(DeviceWindowTest, DeletingFromAKeyDownAsksAndCanBeUndone)
{
    CreateWindows();
    SelectKeyCellAt(1, 2);
    Main().document->SetEdited(false);
    const TableDocument::KeyState before = Main().document->CurrentKeyState();

    // No: nothing is deleted.
    ASSERT_TRUE(AnswerNextModal(PressNo, [this] { Main().ppUnderDel->trigger(); }));
    EXPECT_EQ(Main().document->CurrentKeyState(), before);
    EXPECT_FALSE(Main().document->Edited());

    // Yes: keys 2 to 70 are empty, and Quit would ask.
    ASSERT_TRUE(AnswerNextModal(PressYes, [this] { Main().ppUnderDel->trigger(); }));
    EXPECT_FALSE(Main().document->KeyCell(1, 1).isEmpty());
    for (int r = 2; r <= kKeyCount; ++r)
        EXPECT_TRUE(Main().document->KeyCell(1, r).isEmpty()) << r;
    EXPECT_TRUE(Main().document->Edited());

    // Edit -> Undo gives the table back, and the saved state with it; Redo deletes again.
    ASSERT_TRUE(Main().mmUndo->isEnabled());
    Main().mmUndo->trigger();
    EXPECT_EQ(Main().document->CurrentKeyState(), before);
    EXPECT_FALSE(Main().document->Edited());
    EXPECT_FALSE(Main().mmUndo->isEnabled());
    Main().mmRedo->trigger();
    EXPECT_TRUE(Main().document->KeyCell(1, 2).isEmpty());
    EXPECT_TRUE(Main().document->Edited());

    // Deleting to the right of a step marks the table edited too.
    Main().mmUndo->trigger();
    SelectKeyCellAt(2, 1);
    Main().ppLeftDel->trigger();
    EXPECT_TRUE(Main().document->KeyCell(2, 1).isEmpty());
    EXPECT_TRUE(Main().document->Edited());
}

// ---- Device notices ----

TEST_F(DeviceWindowTest, NoticesSelectKeyAndStep)
{
    struct Case
    {
        QByteArray line;
        KeyCellPos selected; // from (2, 1)
        bool chime;
    };
    const std::vector<Case> cases = {
        {SimKeyNotice(10), {2, 10}, false},
        {"Dev:xx KID:0A,KID:01", {2, 10}, false},
        {"Dev:KID:46", {2, 70}, false},
        {"Dev:KID:00", {2, 1}, false},
        {"Dev:KID:47", {2, 1}, false},
        {"Dev:KID:zz", {2, 1}, false},
        {"Dev:KID:", {2, 1}, false},
        {"Dev:no key here", {2, 1}, false},
        {SimKeyStepNotice(7, 3), {3, 7}, true},
        {"DID:KNO:07", {2, 7}, false},
        {"DID:KNO:07, R09", {2, 7}, false},
        {"DID:KNO:07, Rx3", {2, 7}, false},
        {"DID:KNO:71, R03", {2, 1}, false},
        {"DID:KNO:x7, R03", {2, 1}, false},
        {"DID:KNO:00, R03", {2, 1}, false},
        {"xDID:KNO:07, R03", {2, 1}, false}, // not a notice: only the log
    };
    CreateWindows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        SelectKeyCellAt(2, 1);
        cues_.clear();
        Main().ClearRecvLog();

        Sim().SendRaw(c.line + "\r\n");
        ASSERT_TRUE(WaitUntil([&] { return Log().contains(QString::fromLatin1(c.line)); }));

        EXPECT_EQ(Main().document->CurrentKeyCell(), c.selected);
        EXPECT_EQ(cues_, c.chime ? QStringList{soundCues.soundChimes} : QStringList{});
    }
    EXPECT_TRUE(soundCues.soundChimes.endsWith(QStringLiteral("snd_chimes.wav")));
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty()) << "notices are not answered";
}

// ---- Service mode and the terminal ----

TEST_F(DeviceWindowTest, ServiceModeTogglesAndLeavingItSendsSetupExit)
{
    CreateWindows();
    for (const bool on : {true, false, true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        Sim().ClearReceived();
        DoubleClickStatusBar();
        EXPECT_EQ(Main().serviceMode, on);
        EXPECT_EQ(Main().sBar->property("Tag").toInt(), on ? 1 : 0);
        for (QWidget* w :
             {static_cast<QWidget*>(Main().btnTdatTest), static_cast<QWidget*>(Main().btnSendText),
              static_cast<QWidget*>(Main().cmbSendText)})
            EXPECT_EQ(w->isVisible(), on) << qPrintable(w->objectName());
        SendTypedCommand(Main(), QStringLiteral("Ver")); // the marker
        EXPECT_EQ(WireAfter(on ? 1 : 2),
                  (on ? QList<QByteArray>{"Ver"} : QList<QByteArray>{"Setup:EXIT", "Ver"}));
    }
    // With the port closed, leaving sends nothing and fails nothing.
    DoubleClickStatusBar();
    ClosePort();
    DoubleClickStatusBar();
    EXPECT_FALSE(Main().serviceMode);
}

TEST_F(DeviceWindowTest, PresetsGoOutExactlyAsWritten)
{
    const QList<QByteArray> presets = {
        "RFini",
        "Version:F",
        "Reset",
        "EEPdump:9  RFcnf/DevID Clear",
        "EEPdump:10 Key01-64 Rdat Clear",
        "EEPdump:11 Key65-70 Rdat/DNLFlag Clear",
        "DDK:on",
        "EEPerase:9  RFcnf/DevID Clear",
        "EEPerase:10 Key01-64 Rdat Clear",
        "EEPerase:11 Key65-70 Rdat/DNLFlag Clear",
    };
    // Those that erase or reset the device's memory go out once the question is answered Yes.
    const QList<int> asking = {0, 7, 8, 9};
    CreateWindows();
    DoubleClickStatusBar();
    ASSERT_EQ(Main().cmbSendText->count(), presets.size());
    QByteArray bytes;
    for (int i = 0; i < presets.size(); ++i) {
        Main().cmbSendText->setCurrentIndex(i);
        if (asking.contains(i))
            Answering({PressYes}, [&] { Main().btnSendText->click(); });
        else
            Main().btnSendText->click();
        bytes += SendHeadBytes() + presets[i] + SendDelimiterBytes();
    }
    EXPECT_EQ(boxes_.size(), asking.size());
    ASSERT_TRUE(Sim().WaitForBytes(bytes.size(), kWireWaitMs));
    EXPECT_EQ(Sim().ReceivedBytes(), bytes);
    EXPECT_EQ(Main().cmbSendText->count(), presets.size()) << "presets are history already";
}

TEST_F(DeviceWindowTest, TypedCommandsInCp932WithHistoryAndEnter)
{
    CreateWindows();
    DoubleClickStatusBar();
    const int presets = Main().cmbSendText->count();
    const QString typed = QStringLiteral("Dev:ﾃｽﾄ①～表");

    // Sent twice, kept once; the wire carries code page 932.
    for (int i = 0; i < 2; ++i) {
        Main().cmbSendText->setEditText(typed);
        Main().btnSendText->click();
    }
    ASSERT_EQ(WireAfter(2), (QList<QByteArray>{ToCp932(typed), ToCp932(typed)}));
    EXPECT_EQ(Main().cmbSendText->count(), presets + 1);
    EXPECT_EQ(Main().cmbSendText->itemText(presets), typed);

    // Enter adds to the history and moves the focus, but sends nothing; on an empty box it does
    // nothing; a text differing only in case is another entry.
    Main().activateWindow();
    Main().cmbSendText->setFocus();
    for (const QString& text :
         {QStringLiteral("Kload"), QString(), QStringLiteral("kload"), QStringLiteral("Kload")}) {
        Main().cmbSendText->setEditText(text);
        PressEnterInSendBox();
    }
    EXPECT_EQ(Main().cmbSendText->count(), presets + 3);
    EXPECT_EQ(Main().cmbSendText->itemText(presets + 1), QStringLiteral("Kload"));
    EXPECT_EQ(Main().cmbSendText->itemText(presets + 2), QStringLiteral("kload"));
    EXPECT_EQ(QApplication::focusWidget(), Main().btnSendText);
    Main().cmbSendText->setEditText(QStringLiteral("Ver"));
    Main().btnSendText->click();
    EXPECT_EQ(WireAfter(3).mid(2), QList<QByteArray>{"Ver"}) << "Enter sent nothing before the marker";

    // A typed prefix of a preset goes out as typed, key by key and with Enter; Enter on the focused
    // Send button sends (this command erases the device's memory: once Yes is pressed).
    Main().cmbSendText->setEditText(QString());
    Main().cmbSendText->setFocus();
    for (const QChar ch : QStringLiteral("EEPerase:1")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(Main().cmbSendText->lineEdit(), &key);
    }
    EXPECT_EQ(Main().cmbSendText->currentText(), QStringLiteral("EEPerase:1"));
    PressEnterInSendBox();
    ASSERT_EQ(QApplication::focusWidget(), Main().btnSendText);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    Answering({PressYes}, [&] { QApplication::sendEvent(Main().btnSendText, &enter); });
    EXPECT_EQ(WireAfter(4).mid(3), QList<QByteArray>{"EEPerase:1"});
    Sim().ClearReceived();

    // An empty text sends nothing; the log clears.
    Main().cmbSendText->setEditText(QString());
    Main().btnSendText->click();
    SendTypedCommand(Main(), QStringLiteral("Version"));
    EXPECT_EQ(WireAfter(1), QList<QByteArray>{"Version"});
    ASSERT_TRUE(WaitUntil([&] { return Log().contains(QStringLiteral("V-QX-HV55")); }));
    Main().btnRecvClear->click();
    EXPECT_TRUE(Log().isEmpty());
}

TEST_F(DeviceWindowTest, TypedCommandWithoutLinkWarnsAndSendsNothing)
{
    CreateWindows();
    DoubleClickStatusBar();
    const int count = Main().cmbSendText->count();
    Sim().Stop();
    ClosePort();
    SetPortCandidatesForTesting(QStringList{});
    Main().cmbSendText->setEditText(QStringLiteral("Reset2"));

    Answering({PressYes}, [&] { Main().btnSendText->click(); });

    ASSERT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_.first().startsWith(QStringLiteral("Warning|V-QX-HV55"))) << qPrintable(boxes_.first());
    EXPECT_EQ(Main().cmbSendText->count(), count) << "nothing recorded";
    EXPECT_FALSE(rs232c.portOpen);
}

// ---- The keyboard alone ----

// Every device operation without the mouse: the Device menu's keys run what the buttons run, with
// the focus anywhere in the window; the entry test fire only in service mode, as its button. What
// the device holds afterwards is checked, not only what the window showed.
TEST_F(DeviceWindowTest, EveryDeviceOperationFromTheKeyboard)
{
    CreateWindows();
    QApplication::setActiveWindow(frmMain);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == frmMain; }));
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QApplication::setActiveWindow(frmMain);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frmMain;
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    };
    Main().sGridTdat->setFocus();

    // F6: register; the device's key row 1 is the table's afterwards.
    Answering({PressYes, PressYes}, [&] { press(Qt::Key_F6); });
    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterDone)}));
    EXPECT_EQ(device_.KeyRow(1), "Kdata:01,001(03:01),012(01:15)" + kEmptySlot.repeated(6));

    // F5: read back, from the key grid.
    Main().sGridRdat->setFocus();
    boxes_.clear();
    Sim().ClearReceived();
    Answering({PressYes, PressYes}, [&] { press(Qt::Key_F5); });
    EXPECT_EQ(boxes_, (QStringList{Box(kReadBackQuestion), Box(kReadBackDone)}));
    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));

    // F8: the selected key step fires.
    SelectKeyCellAt(1, 1);
    Sim().ClearReceived();
    press(Qt::Key_F8);
    EXPECT_TRUE(WaitUntil([&] { return Sim().ReceivedLines().contains("Twt:001,003"); }))
        << Sim().ReceivedLines().join(' ').constData();
    // The status bar says the device took it.
    EXPECT_EQ(Main().StatusText(1), QStringLiteral("Key 1 step 1 fired: the device acknowledged \"Twt:001,003\""));

    // F7 outside service mode: nothing; in service mode the selected entry fires.
    Sim().ClearReceived();
    Main().document->SelectEntry(1);
    press(Qt::Key_F7);
    press(Qt::Key_F8, Qt::ShiftModifier); // no such key: nothing either
    Main().sGridTdat->setFocus();
    EXPECT_FALSE(Main().mmDeviceEntryTest->isEnabled());
    DoubleClickStatusBar();
    ASSERT_TRUE(Main().serviceMode);
    EXPECT_TRUE(Main().mmDeviceEntryTest->isEnabled());
    press(Qt::Key_F7);
    EXPECT_TRUE(WaitUntil([&] { return Sim().ReceivedLines().contains("Twf:001"); }));
    EXPECT_EQ(Sim().ReceivedLines(), Joined({kEntry1Lines, {"Twf:001"}})) << "nothing went out before service mode";
    EXPECT_EQ(Main().StatusText(1), QStringLiteral("Entry 1 fired: the device acknowledged \"Twf:001\""));

    // The buttons name their keys.
    for (QPushButton* button : {Main().btnTableWrite, Main().btnTableRead, Main().btnTdatTest, Main().btnRdatTest})
        EXPECT_TRUE(button->toolTip().contains(QRegularExpression(QStringLiteral("\\(F[5-8]\\)$"))))
            << qPrintable(button->toolTip());
    EXPECT_EQ(Main().btnTableWrite->text(), QStringLiteral("登録")) << "captions stay";
}

// ---- Adapter removed ----

TEST_F(DeviceWindowTest, AdapterRemovedClosesThePortAndTheNextOperationReopensIt)
{
    CreateWindows();
    DoubleClickStatusBar();
    Main().ClearRecvLog();

    Sim().HangUp();
    ASSERT_TRUE(WaitUntil([] { return !rs232c.portOpen; }));
    EXPECT_TRUE(Main().StatusText(0).endsWith(QStringLiteral(":OFF"))) << qPrintable(Main().StatusText(0));
    EXPECT_TRUE(Log().contains(PortHungUpLogLine(rs232c.PortName))) << qPrintable(Log());
    EXPECT_FALSE(Log().contains(QStringLiteral("WParam"))) << "words, not a message's numbers";

    ASSERT_TRUE(Sim().Restart());
    Sim().ClearReceived();
    Answering({PressYes, PressYes}, [&] { Main().btnTableRead->click(); });

    EXPECT_TRUE(rs232c.portOpen);
    // The device behind the port that came back is asked who it is before anything else.
    EXPECT_EQ(WireAfter(4), (QList<QByteArray>{"V", "Setup:KYSET", "Kload", "Setup:EXIT"}));
    EXPECT_EQ(boxes_, (QStringList{Box(kReadBackQuestion), Box(kReadBackDone)}));
}

// On a bench the cable moves from unit to unit behind the same adapter name: a port back from a
// hang-up with another model behind it gets the identification request and nothing else, the
// window names both models, and the model this tool serves is written once it is back.
TEST_F(DeviceWindowTest, AnotherModelBehindAPortThatCameBackGetsOnlyTheIdentification)
{
    CreateWindows();
    const QByteArray layoutBefore = ReadFileBytes(LayoutPath());
    Sim().HangUp();
    ASSERT_TRUE(WaitUntil([] { return !rs232c.portOpen; }));
    DeviceSimulator::Options plnw;
    plnw.model = modelNames[1];
    ASSERT_TRUE(StartSim(plnw));

    // The connection is checked before the question: the warning is the only box.
    Answering({PressYes}, [&] { Main().btnTableWrite->click(); });

    ASSERT_EQ(boxes_.size(), 1) << qPrintable(boxes_.join('/'));
    EXPECT_EQ(boxes_[0], QStringLiteral("Warning|%1 answers as V-QX-PLNW: run vqx-tool-plnw\nThis tool serves "
                                        "V-QX-HV55; nothing was sent to the device.")
                             .arg(SerialPort::DevicePathFor(SimLink())));
    EXPECT_TRUE(Sim().WaitForLines(1, kWireWaitMs));
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{"V"});
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_EQ(ReadFileBytes(LayoutPath()), layoutBefore) << "no layout file written for a register that did not run";

    // The V-QX-HV55 is plugged in again: asked first, then read.
    ASSERT_TRUE(StartSim({}));
    device_.Attach(Sim());
    boxes_.clear();
    Answering({PressYes, PressYes}, [&] { Main().btnTableRead->click(); });
    EXPECT_EQ(boxes_, (QStringList{Box(kReadBackQuestion), Box(kReadBackDone)}));
    EXPECT_EQ(WireAfter(4), (QList<QByteArray>{"V", "Setup:KYSET", "Kload", "Setup:EXIT"}));

    // Identified, the port is not asked again.
    Sim().ClearReceived();
    boxes_.clear();
    Answering({PressYes, PressYes}, [&] { Main().btnTableRead->click(); });
    EXPECT_EQ(WireAfter(3), (QList<QByteArray>{"Setup:KYSET", "Kload", "Setup:EXIT"}));
}

TEST_F(DeviceWindowTest, AdapterRemovedDuringARegisterEndsIt)
{
    device_.AddFault({SimFault::Kind::HangUp, "Kdata:11", 0});
    CreateWindows();
    Main().document->SetEdited(true);

    Answering({PressYes, PressYes}, [&] { Main().btnTableWrite->click(); });

    // The removal probe closes the port when the link's hang-up notice arrives, which may be just
    // after the register has given up.
    EXPECT_TRUE(WaitUntil([] { return !rs232c.portOpen; }));
    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterAborted)}))
        << "a broken-off register says so";
    EXPECT_EQ(Sim().ReceivedLines().last(), "Kdata:11" + kEmptySlot.repeated(8));
    EXPECT_EQ(Main().btnTableWrite->property("Tag").toInt(), 0);
    EXPECT_TRUE(Main().document->Edited());
    EXPECT_FALSE(DeviceOperationRunning());
}

// ---- One operation at a time ----

TEST_F(DeviceWindowTest, SecondOperationDuringARegisterIsRefused)
{
    // Row 11's late ACK holds the register in a wait while the user presses the other buttons.
    device_.AddFault({SimFault::Kind::Delay, "Kdata:11", 500});
    CreateWindows();
    DoubleClickStatusBar();
    SelectKeyCellAt(1, 1);
    Main().document->SelectEntry(1);
    const QString holder = QString::fromLatin1(kRegisterUser);
    QStringList statuses;
    bool serviceModeKept = false;
    RunWhen([&] { return Sim().ReceivedLines().size() >= 12; },
            [&] {
                for (QPushButton* button : {Main().btnTableWrite, Main().btnTableRead, Main().btnTdatTest,
                                            Main().btnRdatTest, Main().btnSendText}) {
                    Main().ShowStatus(1, QString());
                    button->click();
                    statuses << Main().StatusText(1);
                }
                Main().ShowStatus(1, QString());
                DoubleClickStatusBar();
                statuses << Main().StatusText(1);
                serviceModeKept = Main().serviceMode;
            });

    Answering({PressYes, PressYes}, [&] { Main().btnTableWrite->click(); });

    EXPECT_EQ(statuses,
              (QStringList{PortBusyText(kRegisterUser, holder), PortBusyText(kReadBackUser, holder),
                           PortBusyText(kEntryTestUser, holder), PortBusyText(kKeyStepTestUser, holder),
                           PortBusyText(kTerminalUser, holder), PortBusyText("service mode", holder)}));
    EXPECT_TRUE(serviceModeKept);
    EXPECT_EQ(boxes_, (QStringList{Box(kRegisterQuestion), Box(kRegisterDone)}));
    // A clean wire: one register, nothing of the refused ones.
    // KYSET, the key rows, Ksave, three entries, the read back of the key table, EXIT.
    const QList<QByteArray> wire = WireAfter(1 + 70 + 1 + 8 + 7 + 6 + 1 + 1);
    ASSERT_EQ(wire.size(), 1 + 70 + 1 + 8 + 7 + 6 + 1 + 1) << wire.join(' ').constData();
    for (int r = 1; r <= kKeyCount; ++r)
        EXPECT_TRUE(wire[r].startsWith(QStringLiteral("Kdata:%1").arg(r, 2, 10, QLatin1Char('0')).toLatin1()))
            << wire[r].constData();
    EXPECT_EQ(wire.count("Setup:KYSET"), 1);
    EXPECT_EQ(wire.count("Setup:EXIT"), 1);
    EXPECT_EQ(wire.last(), "Setup:EXIT");
    EXPECT_TRUE(device_.Fired().isEmpty());
    EXPECT_FALSE(DeviceOperationRunning());
    EXPECT_TRUE(PortHolder().isEmpty());
}

// ---- Closing during an operation ----

TEST_F(DeviceWindowTest, ClosingDuringARegisterEndsItCleanly)
{
    struct Case
    {
        const char* name;
        bool closeInTheResultBox; // otherwise while a key row waits for an ACK that never comes
        qsizetype wireBeforeExit;
    };
    const std::vector<Case> cases = {
        {"while a key row waits", false, 1 + 11},
        {"while the result box is shown", true, 1 + 70 + 1 + 8 + 7 + 6 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.ClearFaults();
        if (!c.closeInTheResultBox)
            // No ACK: whenever the close lands (during the row's wait, or on a slow machine after
            // the register gave up), no later row may reach the wire.
            device_.AddFault({SimFault::Kind::DropAck, "Kdata:11", 0});
        CreateWindows();
        Main().document->SetEdited(false);
        std::vector<std::function<void(QDialog*)>> answers = {PressYes};
        if (c.closeInTheResultBox)
            answers.push_back([this](QDialog*) { Main().close(); });
        else
            RunWhen([&] { return Sim().ReceivedLines().size() >= 12; }, [this] { Main().close(); });

        Answering(answers, [&] { Main().btnTableWrite->click(); });

        ASSERT_TRUE(WaitUntil([&] { return !Main().isVisible(); }))
            << "the window closes once the register ends";
        const QList<QByteArray> wire = WireAfter(c.wireBeforeExit + 1);
        EXPECT_EQ(wire.size(), c.wireBeforeExit + 1);
        EXPECT_EQ(wire.last(), "Setup:EXIT");
        EXPECT_FALSE(frmMsgBox->isVisible());
        EXPECT_FALSE(DeviceOperationRunning());
        EXPECT_FALSE(rs232c.portOpen) << "the window closed the port";
        DestroyToolWindows();
        ResetLinkState(SimLink());
        Sim().ClearReceived();
        boxes_.clear();
    }
}
