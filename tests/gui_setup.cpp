// The remote setup window against the simulated device on a pseudo-terminal: entering and leaving
// the mode, the window and its grid, the RF status, the device's replies, pairing and channel
// changes driven by key presses on simulated remotes, the RF options, the actions of the pop-up
// panel, and the list file.

#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "base/Cp932.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/GuiToolStop.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "base/IniFile.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "link/RecvThread.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "gui/StopSignals.h"
#include "gui/R_Setup.h"
#include "sim/SimDevice.h"
#include "sim/SimProtocol.h"
#include "sim/SimSetup.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

// CreateWindows passes the first title unless told otherwise; PlnwBuildNamesItsModel passes the
// second, together with a simulated device of that model.
constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr char kPlnwTitle[] = "VESKAL V-QX-PLNW Tool";
// The two IDs differ in every hex digit, so a cell that got the wrong remote's ID cannot pass for
// the right one.
constexpr char kRemoteA[] = "1A2B-3C4D";
constexpr char kRemoteB[] = "5E6F-7081";
// The simulated device's own ID and the list file named after it.
constexpr char kDeviceId[] = "5A3C-0E71";
// The name is the model followed directly by the device ID, with no separator: V-QX-HV55, then
// 5A3C-0E71, then .Txt.
constexpr char kListFile[] = "V-QX-HV555A3C-0E71.Txt";

// The two texts of the Condition column: state 01 of a slot line shows the first, state 00 the
// second. A row without a remote leaves the cell empty.
const QString kOn = QStringLiteral("〇");
const QString kPaused = QStringLiteral("休止");

using Col = TfrmSetup::Column;

// The main window and the other windows over a temporary program folder, with the simulated device
// (its own protocol and its remote setup side) answering on the port named in the settings file.
class SetupWindowTest : public ToolWindowsFixture
{
  protected:
    // The simulator has to run before setup_ attaches to it. The lambda gives device_ a say in the
    // setup commands too, which is why a fault put on device_, such as silent:Version:F or
    // error:Dev:004, also holds for them.
    void SetUp() override
    {
        // A fatal failure inside the called function returns from that function alone; the macro
        // makes SetUp stop as well instead of attaching to a simulator that did not start.
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        setup_ = std::make_unique<SimSetup>();
        setup_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
    }

    // Creates the six windows as the program does, waits for the start-up search to open the port
    // and forgets what the device received so far.
    void CreateWindows(const QString& title = QLatin1String(kHv55Title))
    {
        // This has to come first, because the two windows created below take frmMain as their
        // parent.
        CreateToolWindows(title);
        frmSetup = new TfrmSetup(frmMain);
        frmPopupMenu = new TfrmPopupMenu(frmMain);
        // Sounds are recorded instead of played: each path the window would play is appended to
        // cues_, which the tests compare with the entries of soundCues. Nothing here empties the
        // list, so a test with several rounds clears it itself.
        frmSetup->playSound = [this](const QString& path) { cues_ << path; };
        frmMain->show();
        // The order matters: port open, both start-up lines in, then the record cleared. Clearing
        // earlier would let a late "Ver" land in the record and shift every later comparison with
        // Wire().
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(Sim().WaitForLines(2, 5000)); // the search's "V" and the greeting "Ver"
        Sim().ClearReceived();
    }

    // Main() and Win() dereference the global windows, so they can be used only after
    // CreateWindows. Device() follows setup_, so after FreshDevice it means the new simulator,
    // with none of the slots set on the old one.
    TfrmMain& Main() { return *frmMain; }
    TfrmSetup& Win() { return *frmSetup; }
    SimSetup& Device() { return *setup_; }
    // A snapshot of what the tool has sent up to now. Lines arrive while events run, so a test
    // calls WaitForWire with the expected count before it compares the list.
    QList<QByteArray> Wire() { return Sim().ReceivedLines(); }

    // Enters remote setup mode from the menu handler, runs body once the window is up (and, with
    // statusFirst, once the device's status has come in), then closes the window with its button
    // (unless body did). False when the window never showed.
    bool InSetupMode(const std::function<void()>& body, bool statusFirst = true)
    {
        // The body runs once the window is the box on top (a file error shown while it opens first).
        return InRemoteSetup(
            [statusFirst] { return !statusFirst || frmSetup->lblMyDevID->text().contains(kDeviceId); }, body);
    }

    // Waits until the device has received count lines and the tool has handled what came back.
    void WaitForWire(int count) { ASSERT_TRUE(Sim().WaitForLines(count, 5000)) << Wire().size(); }

    // A reply line from the device, and waits until the window has taken it.
    void DeviceSends(const QByteArray& line, const std::function<bool()>& taken)
    {
        // The wait is only as good as its condition: one that already holds ends it before the
        // line was handled. Callers that depend on the line therefore pass a condition that this
        // very line turns true.
        Sim().SendRaw(ReplyLine(line));
        EXPECT_TRUE(WaitUntil(taken)) << line.constData();
    }

    // Presses a key on a simulated remote and waits until the window shows its row as expected.
    void Press(const char* remote, int row, const QString& rch)
    {
        // An empty result means the simulated key press produced nothing; reporting it here tells
        // that case apart from a window that did not show the row.
        EXPECT_FALSE(Device().PressRemoteKey(remote).isEmpty()) << remote;
        // Both cells must match. In the channel change the row already shows the remote on 26, so
        // waiting for the ID alone would end before the new channel 30 arrived.
        EXPECT_TRUE(WaitUntil([&] {
            return Win().Cell(Col::kColDeviceId, row) == remote && Win().Cell(Col::kColRch, row) == rch;
        })) << remote;
    }

    // Bytes are returned as stored, so tests compare the encoding and the \r\n line ends too.
    // "<missing>" keeps a file that cannot be opened apart from an empty one.
    QByteArray ReadFile(const QString& name)
    {
        QFile file(TempPath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The file is replaced as a whole. It is closed when the QFile goes out of scope, so the bytes
    // are on disk before the window under test reads them.
    void WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(TempPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Every file under the temporary folder.
    QStringList FilesInTemp()
    {
        // Taken before and after an action, two such lists show whether a file was created
        // anywhere below the folder, under whatever name.
        QStringList files;
        // Hidden and System bring in dot files and special files such as pipes, which the plain
        // Files filter would leave out.
        QDirIterator it(TempPath(QString()), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // QDirIterator promises no order, so without sorting two listings of the same files could
        // differ.
        files.sort();
        return files;
    }

    // Rows 1 to 100 of columns 1 to 4, for comparing whole grids.
    QStringList GridText()
    {
        // The result has 400 entries, four for each row; the fixed row number column is left out.
        // Entry (row - 1) * 4 + (column - 1) is a cell: row 5, column 3 (Rch) is entry 18. Rows
        // count from 1 here, while the table widget's own row 0 is the first.
        QStringList cells;
        for (int r = 1; r <= TfrmSetup::kRows; ++r) {
            for (int c = Col::kColCondition; c <= Col::kColComments; ++c)
                cells << Win().Cell(c, r);
        }
        return cells;
    }

    // Right-clicks the row's Condition cell, picks the choice in the pop-up panel, confirms with Yes
    // and returns once the command and its check have run.
    void RunPopupAction(int row, QRadioButton* TfrmPopupMenu::*choice)
    {
        // A right click leaves the current cell where it is and the panel acts on the current row,
        // so the row has to be selected beforehand.
        Win().SelectCell(Col::kColCondition, row);
        // The answers are used in this order: the first modal window is the panel, the second the
        // question that follows it.
        const std::vector<std::function<void(QDialog*)>> answers = {
            OutsideHandOver([choice](QDialog*) {
                (frmPopupMenu->*choice)->click();
                // The radio button only picks the action; this button carries it out and leads to
                // the question.
                frmPopupMenu->btnDevID->click();
            }),
            OutsideHandOver([](QDialog* box) { PressOk(box); })};
        // Fewer than 2 means that the panel or the question did not come up. A choice that asks
        // nothing, such as resuming an active remote, therefore cannot be run through this helper.
        EXPECT_EQ(AnswerModals(answers, [&] { RightClick(Win().sGrid->viewport()); }), 2);
    }

    // A fresh simulated device with these options, answering before the old one goes.
    void FreshDevice(const SimSetup::Options& options = {})
    {
        // The assignment to setup_ destroys the old simulator, so the new one is attached first.
        // Slots, channel and faults of the old one are gone with it, whereas faults on device_
        // remain until ClearFaults.
        auto fresh = std::make_unique<SimSetup>(options);
        fresh->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        setup_ = std::move(fresh);
    }

    // The message box uses btnYes both as Yes in a question and as OK in a notice, so this one
    // helper answers either.
    static void PressOk(QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }
    static void PressNo(QDialog* box) { PressButton(box, QStringLiteral("btnNo")); }

    // Members are destroyed in reverse order, so setup_, whose lambda uses device_, goes before
    // device_ does.
    SimDevice device_;
    std::unique_ptr<SimSetup> setup_;
    QStringList cues_;
};

// The event goes straight to the target, whatever has the focus, and is handled before the call
// returns. No key release follows.
void TypeKey(QWidget* target, int key, const QString& text = QString())
{
    // The cell editor opens with the text of the event, not with the key code, so a whole phrase
    // such as "typed early" can be entered with a single Key_T press.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

} // namespace

// ---- Entering and leaving ----

TEST_F(SetupWindowTest, EnteringAndLeavingTheMode)
{
    // The values seen while the window is open are kept in locals and checked after it closed,
    // which also shows that the mode ended with the window.
    CreateWindows();
    EXPECT_TRUE(Main().mmSetup->isEnabled());
    // This line is planted so that its absence below proves that entering the mode empties the
    // log.
    Main().AppendRecvLog(QStringLiteral("an old line"));
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});

    bool modeWhileOpen = false;
    QString logWhileOpen = QStringLiteral("<unread>");
    ASSERT_TRUE(InSetupMode([&] {
        modeWhileOpen = Main().SetupMode();
        // The log is flushed first so that memoRecv is compared with its current content rather
        // than with an earlier state.
        Main().FlushRecvLog();
        logWhileOpen = Main().memoRecv->toPlainText();
        EXPECT_EQ(Win().windowTitle(), QStringLiteral("Remocon Setup"));
        EXPECT_TRUE(Win().isModal());
        // The answer to "Version:F" came in before the window showed.
        EXPECT_EQ(Win().lblMyDevID->text(), QStringLiteral("V-QX-HV55 DevID: 5A3C-0E71"));
        // The slot list comes after the status line, so the row needs a wait of its own while the
        // label above does not.
        EXPECT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 1) == kRemoteA; }));
    }));
    EXPECT_TRUE(modeWhileOpen);
    EXPECT_FALSE(logWhileOpen.contains(QStringLiteral("an old line")));
    EXPECT_FALSE(Main().SetupMode());
    // Closing the window sends the second line; it may still be on its way when InSetupMode
    // returns.
    WaitForWire(2);
    EXPECT_EQ(Wire(), (QList<QByteArray>{"Version:F", "Setup:EXIT"}));

    // The menu item runs the same, and its check mark is set by the mode alone.
    Sim().ClearReceived();
    // The closing click has to be arranged before the trigger, because trigger() returns only once
    // the modal window is closed.
    RunWhen([] { return frmSetup->isVisible(); }, [] { frmSetup->btnCloseRF->click(); });
    Main().mmSetup->trigger();
    EXPECT_FALSE(Main().mmSetup->isChecked());
    WaitForWire(2);
    EXPECT_EQ(Wire(), (QList<QByteArray>{"Version:F", "Setup:EXIT"}));
}

TEST_F(SetupWindowTest, NotConnectedDoesNotEnterTheMode)
{
    CreateWindows();
    ClosePort();
    // Closing the port is not enough: entering the mode looks for the device again, as the hang-up
    // test shows. An unknown port name and an empty candidate list make that search end without
    // finding the simulator.
    rs232c.PortName = QStringLiteral("/no/such/port");
    SetPortCandidatesForTesting(QStringList{});
    QString warning;
    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            // The text is read while the box is up, before the OK press closes it.
            warning = frmMsgBox->lblMsg->text();
            PressOk(box);
        },
        [&] { Main().mmSetupClick(); }));
    EXPECT_EQ(warning, QStringLiteral("V-QX-HV55 と未接続です。"));
    EXPECT_FALSE(Win().isVisible());
    EXPECT_FALSE(Main().SetupMode());
    EXPECT_TRUE(Wire().isEmpty());
}

TEST_F(SetupWindowTest, NoAnswerToVersionStillShowsTheWindow)
{
    CreateWindows();
    device_.AddFault(*ParseSimFault("silent:Version:F"));
    // With the status silenced the label never gets the device's ID, so the body must run without
    // waiting for it; the default of statusFirst would wait in vain.
    EXPECT_TRUE(InSetupMode([] {}, false));
    WaitForWire(2);
    EXPECT_EQ(Wire(), (QList<QByteArray>{"Version:F", "Setup:EXIT"}));
}

// ---- The window ----

// The window opens at its designed size and cannot get smaller; the room of a larger window goes
// to the grid (the comments column takes the width) while the panel's Close button keeps to the
// right and the status bar to the bottom.
TEST_F(SetupWindowTest, TheGridGrowsWithTheWindow)
{
    CreateWindows();
    TfrmSetup& s = Win();
    // The window is shown directly, without entering the mode, because only its layout is of
    // interest; nothing needs to come from the device.
    s.show();
    const QSize designed = s.size();
    EXPECT_EQ(designed.width(), 404);
    EXPECT_EQ(s.minimumSize(), designed);
    const int commentsAtDesign = s.sGrid->columnWidth(Col::kColComments);
    const QRect gridAtDesign = s.sGrid->geometry();

    s.resize(designed + QSize(300, 200));
    // The top left corner stays and the whole 300 by 200 pixels go to the grid. The next check
    // finds all 300 of the width in the comments column, so the other columns keep theirs.
    EXPECT_EQ(s.sGrid->geometry(), QRect(gridAtDesign.topLeft(), gridAtDesign.size() + QSize(300, 200)));
    EXPECT_EQ(s.sGrid->columnWidth(Col::kColComments), commentsAtDesign + 300);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence height - 1 for a bar
    // that touches the lower edge.
    EXPECT_EQ(s.sBar->geometry().bottom(), s.height() - 1);
    EXPECT_EQ(s.sBar->width(), s.width());
    // 404 - 338 - 57 leaves 9 pixels to the right of the button at the designed width. At 704
    // pixels the right edge is then 703 - 9 = 694, so the button moved by the full 300.
    EXPECT_EQ(s.btnCloseRF->geometry().right(), s.width() - 1 - (404 - 338 - 57));
    EXPECT_EQ(s.sGrid->geometry().bottom() + 1, s.sBar->y());

    // Far below the minimum on purpose: Qt limits the request to minimumSize(), and the layout has
    // to return exactly to the designed one.
    s.resize(100, 100);
    EXPECT_EQ(s.size(), designed) << "no smaller than designed";
    EXPECT_EQ(s.sGrid->width(), gridAtDesign.width());
    EXPECT_EQ(s.sGrid->columnWidth(Col::kColComments), commentsAtDesign);
    EXPECT_EQ(s.sGrid->geometry().bottom() + 1, s.sBar->y());
    s.hide();
}

TEST_F(SetupWindowTest, WindowControlsAndGrid)
{
    CreateWindows();
    TfrmSetup& s = Win();
    EXPECT_EQ(s.btnRFch->text(), QStringLiteral("RFch Change"));
    EXPECT_EQ(s.btnPairing->text(), QStringLiteral("Pairing"));
    EXPECT_EQ(s.btnCloseRF->text(), QStringLiteral("Close"));
    EXPECT_EQ(s.btnPID->text(), QStringLiteral("PID"));
    EXPECT_EQ(s.ckRFack->text(), QStringLiteral("Ack"));
    EXPECT_EQ(s.ckRFchk->text(), QStringLiteral("Chk"));
    EXPECT_EQ(s.edtPID->text(), QStringLiteral("8341-0100"));
    // Before a status line has come in, the label holds this placeholder, whatever model the title
    // names. Likewise the channel box holds a single entry until a status line fills it with the
    // channels of the model.
    EXPECT_EQ(s.lblMyDevID->text(), QStringLiteral("V-QX-PLNW DevID: XXXX-XXXX"));
    EXPECT_TRUE(s.lblMyDevID->font().bold());
    EXPECT_EQ(s.cmbRFch->count(), 1);
    EXPECT_EQ(s.cmbRFch->currentText(), QStringLiteral("15ch"));
    EXPECT_EQ(s.btnRFch->geometry(), QRect(185, 32, 92, 25));
    EXPECT_EQ(s.btnPID->geometry(), QRect(8, 71, 41, 24));

    QStringList headings;
    for (int c = 0; c < s.sGrid->columnCount(); ++c)
        headings << s.sGrid->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headings, (QStringList{"RNo.", "Condition", "Device ID", "Rch", "Comments"}));
    EXPECT_EQ(s.sGrid->rowCount(), 100);
    // The last column takes the rest: 34 + 60 + 80 + 36 = 210, and 404 - 30 - 210 = 164.
    const int widths[] = {34, 60, 80, 36, 404 - 30 - (34 + 60 + 80 + 36)};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(s.sGrid->columnWidth(c), widths[c]) << c;
    // The numbers shown count from 001, while the device counts its slots from 000, so row 100 is
    // slot 099.
    EXPECT_EQ(s.Cell(Col::kColRNo, 1), QStringLiteral("001"));
    EXPECT_EQ(s.Cell(Col::kColRNo, 100), QStringLiteral("100"));
    EXPECT_EQ(s.sGrid->verticalHeader()->defaultSectionSize(), 18);

    // Without service mode the PID row is hidden; a double click on the panel toggles it.
    ASSERT_TRUE(InSetupMode([&] {
        // The tag tells the state of the panel: 0 with the PID row folded away, 1 with it shown.
        EXPECT_EQ(s.RfPanelTag(), 0);
        EXPECT_EQ(s.pnlRF->height(), 65);
        EXPECT_FALSE(s.btnPID->isVisible());
        EXPECT_EQ(s.height(), 65 + 168 + s.sBar->height());
        // The button keeps 8 pixels from the lower edge of the panel: y is 65 - 8 - 23 = 34 when
        // folded and 103 - 8 - 23 = 72 when unfolded.
        EXPECT_EQ(s.btnCloseRF->geometry(), QRect(338, 65 - 8 - 23, 57, 23));
        EXPECT_EQ(s.CurrentRow(), 1);
        EXPECT_EQ(s.sGrid->currentColumn(), 1);
        // Unfolding adds 38 pixels to the panel and to the window alike, from 65 to 103; the 168
        // pixels of the grid stay, so the rows in view are not covered.
        s.pnlRFDblClick();
        EXPECT_EQ(s.pnlRF->height(), 103);
        EXPECT_TRUE(s.btnPID->isVisible() && s.edtPID->isVisible() && s.ckRFack->isVisible());
        EXPECT_EQ(s.height(), 103 + 168 + s.sBar->height());
        EXPECT_EQ(s.btnCloseRF->geometry(), QRect(338, 103 - 8 - 23, 57, 23));
    }));

    // In service mode the PID row shows from the start.
    Main().ToggleServiceMode();
    ASSERT_TRUE(InSetupMode([&] {
        EXPECT_EQ(s.RfPanelTag(), 1);
        EXPECT_TRUE(s.btnPID->isVisible());
    }));
}

TEST_F(SetupWindowTest, ClosingByButtonDoubleClickOrCloseBox)
{
    CreateWindows();
    // Each way runs as the body of InSetupMode and closes the window itself, so the helper has
    // nothing left to close. All three must send the same closing command.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Close button", [] { frmSetup->btnCloseRF->click(); }},
        {"double click on the window",
         [] {
             QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(frmSetup, &dbl);
         }},
        {"close box", [] { frmSetup->close(); }},
    };
    // Each round enters the mode anew, so the record is cleared first and the closing command is
    // always the second line.
    for (const auto& [name, way] : ways) {
        Sim().ClearReceived();
        EXPECT_TRUE(InSetupMode(way)) << name;
        EXPECT_FALSE(Win().isVisible()) << name;
        WaitForWire(2);
        // value(1) gives an empty array when the line is absent, so the comparison fails with the
        // name of the case instead of an index out of range.
        EXPECT_EQ(Wire().value(1), QByteArray("Setup:EXIT")) << name;
    }
    // A double click on the RF panel only toggles the PID row.
    ASSERT_TRUE(InSetupMode([&] {
        // Qt hands a mouse event that a widget ignores on to its parent, and a double click on the
        // window closes it. The panel therefore has to keep the event for itself; the window
        // staying visible shows that it does.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(300, 10), QPointF(300, 10), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Win().pnlRF, &dbl);
        EXPECT_TRUE(Win().isVisible());
        EXPECT_EQ(Win().RfPanelTag(), 1);
    }));
}

// ---- RF status ----

TEST_F(SetupWindowTest, StatusLinesSetTheControlsAndSendNothing)
{
    struct Case
    {
        const char* name;
        QByteArray line;
        int items;
        QString selected; // empty: none
        bool ack;
        // The two options are coded differently: RFack is 1 for on and 0 for off, while RFchk is 2
        // for on and 1 for off.
        bool chk;
    };
    // The model in the line decides the channel list: 13 entries for HV55, 16 for PLNW, none for
    // an unknown model. A channel outside the list, such as 32 for HV55, leaves nothing selected
    // rather than the previous choice.
    const std::vector<Case> cases = {
        {"HV55 channel 26", "RF:V-QX-HV55 RFch:26 RFack:1 RFchk:2 DID:5A3C-0E71", 13, "26ch", true, true},
        {"HV55 channel 32 selects nothing", "RF:V-QX-HV55 RFch:32 RFack:0 RFchk:1", 13, "", false, false},
        {"no model: no choices", "RF:V-QX-NONE RFch:07 RFack:0 RFchk:2", 0, "", false, true},
        {"PLNW channel 7", "RF:V-QX-PLNW RFch:07 RFack:1 RFchk:1", 16, "07ch", true, false},
    };
    CreateWindows();
    ASSERT_TRUE(InSetupMode([&] {
        // The record is emptied after the opening "Version:F", so any command sent because a check
        // box was set from a status line would show up at the end.
        Sim().ClearReceived();
        // c has to be a reference: the marker is worked out from its position in the vector, &c -
        // cases.data(), which gives case-0 to case-3. A copy would have an address outside the
        // vector.
        for (const Case& c : cases) {
            // Each line carries its own PID, so that the wait ends on that very line.
            const QByteArray marker = "case-" + QByteArray::number(&c - cases.data());
            DeviceSends(c.line + " PID:" + marker, [&] { return Win().edtPID->text() == marker; });
            EXPECT_EQ(Win().cmbRFch->count(), c.items) << c.name;
            EXPECT_EQ(Win().cmbRFch->currentText(), c.selected) << c.name;
            EXPECT_EQ(Win().ckRFack->isChecked(), c.ack) << c.name;
            EXPECT_EQ(Win().ckRFchk->isChecked(), c.chk) << c.name;
        }
        // The last two lines carry no DID, and the label still names the model and ID of the
        // earlier status: a line without an ID leaves the label alone.
        EXPECT_EQ(Win().lblMyDevID->text(), QStringLiteral("V-QX-HV55 DevID: 5A3C-0E71"));
        // A line that does not begin with "RF:" is not a status line.
        DeviceSends("x RF: RFch:24 RFack:0 HV55", [] { return true; });
        // The wait before this one ends at once, so this line serves as a fence. Lines are handled
        // in order; once its chime was recorded, the line before it has been handled too.
        Sim().SendRaw(ReplyLine("DID:" + QByteArray(kRemoteA)));
        EXPECT_TRUE(WaitUntil([&] { return cues_.contains(soundCues.soundChimesW10); }));
        // 16 is the count left by the PLNW line. Had the line with HV55 in it been taken as a
        // status, the list would have 13 entries.
        EXPECT_EQ(Win().cmbRFch->count(), 16);
    }));
    // Nothing but the closing command went out while the check boxes changed.
    WaitForWire(1);
    EXPECT_EQ(Wire(), QList<QByteArray>{"Setup:EXIT"});
}

TEST_F(SetupWindowTest, PlnwBuildNamesItsModel)
{
    // SetUp has already started an HV55 simulator. Here the line simulator is started again as
    // PLNW, and a setup side of the same model is attached to it, so that both answer alike.
    DeviceSimulator::Options line;
    line.model = modelNames[1];
    ASSERT_TRUE(StartSim(line));
    SimSetup::Options plnw;
    plnw.model = modelNames[1];
    setup_ = std::make_unique<SimSetup>(plnw);
    setup_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
    CreateWindows(QLatin1String(kPlnwTitle));
    ASSERT_TRUE(InSetupMode([&] {
        EXPECT_EQ(Win().lblMyDevID->text(), QStringLiteral("V-QX-PLNW DevID: 5A3C-0E71"));
        EXPECT_EQ(Win().cmbRFch->count(), 16);
        EXPECT_EQ(Win().cmbRFch->currentText(), QStringLiteral("02ch"));
    }));
}

TEST_F(SetupWindowTest, ServiceModeLogsStatusAndSlotLines)
{
    CreateWindows();
    // Slot 4 is written as 004, channel 26 as hexadecimal 1A and the active state as 01, which
    // gives the line expected in the log.
    Device().SetSlot(4, SimSetup::Slot{kRemoteA, 26, true});
    Main().ToggleServiceMode();
    ASSERT_TRUE(InSetupMode([&] {
        EXPECT_TRUE(WaitUntil([&] {
            Main().FlushRecvLog();
            return Main().memoRecv->toPlainText().contains("Dev:004=1A2B-3C4D,1A,01");
        }));
        EXPECT_TRUE(Main().memoRecv->toPlainText().contains("RF:V-QX-HV55 RFch:26"));
    }));
}

// ---- Setup replies ----

TEST_F(SetupWindowTest, SlotLinesFillRows)
{
    struct Case
    {
        const char* name;
        QByteArray line;
        int row; // 0: the line changes nothing
        QString condition, id, rch, comment;
    };
    // A slot line holds the slot in decimal, the ID, the channel in hexadecimal and the state. The
    // row is the slot plus 1; the channel is shown in decimal, two places wide: 1A gives 26, 18
    // gives 24, and 05 gives a blank and 5. An ID of FFFF-FFFF stands for an empty slot.
    const std::vector<Case> cases = {
        {"slot 000 is row 1", "Dev:000=1A2B-3C4D,1A,01", 1, kOn, kRemoteA, "26", "note 1"},
        {"slot 099 is row 100", "Dev:099=1A2B-3C4D,18,01", 100, kOn, kRemoteA, "24", "note 100"},
        {"0F shows 15", "Dev:004=5E6F-7081,0F,01", 5, kOn, kRemoteB, "15", "note 5"},
        {"05 shows with a blank", "Dev:004=5E6F-7081,05,01", 5, kOn, kRemoteB, " 5", "note 5"},
        {"state 00 is paused", "Dev:004=5E6F-7081,05,00", 5, kPaused, kRemoteB, " 5", "note 5"},
        {"FFFF-FFFF empties row and comment", "Dev:004=FFFF-FFFF,FF,FF", 5, "", "", "", ""},
        {"slot 100 changes nothing", "Dev:100=1A2B-3C4D,1A,01", 0, "", "", "", ""},
        {"Already is not a slot line", "Dev:007=1A2B-3C4D,1A,01 Already", 0, "", "", "", ""},
        {"garbled ID changes nothing", "Dev:007=1A2B-3C4Z,1A,01", 0, "", "", "", ""},
        {"cut short changes nothing", "Dev:007=1A2B", 0, "", "", "", ""},
        {"huge garbage changes nothing", QByteArray(4000, '\xEE') + "Dev:" + QByteArray(4000, '9'), 0, "", "",
         "", ""},
    };
    CreateWindows();
    // Comments are set in the rows the valid lines address, and in row 8, which slot 007 of the
    // rejected lines would address. Each valid line must keep the comment of its row, except the
    // one that empties the slot.
    ASSERT_TRUE(InSetupMode([&] {
        for (int r : {1, 5, 8, 100})
            Win().SetCell(Col::kColComments, r, QStringLiteral("note %1").arg(r));
        for (const Case& c : cases) {
            // The whole grid is compared, not just one row, so a rejected line that wrote into
            // some other row is noticed as well.
            const QStringList before = GridText();
            // The line goes straight to the handler instead of over the link; it has been dealt
            // with when the call returns and no wait is needed.
            Win().HandleSetupReply(c.line);
            if (c.row == 0) {
                EXPECT_EQ(GridText(), before) << c.name;
                continue;
            }
            // A line that is taken also moves the current cell to the Device ID of its row, so the
            // view follows what the device reports.
            EXPECT_EQ(Win().CurrentRow(), c.row) << c.name;
            EXPECT_EQ(Win().sGrid->currentColumn(), Col::kColDeviceId) << c.name;
            EXPECT_EQ(Win().Cell(Col::kColCondition, c.row), c.condition) << c.name;
            EXPECT_EQ(Win().Cell(Col::kColDeviceId, c.row), c.id) << c.name;
            EXPECT_EQ(Win().Cell(Col::kColRch, c.row), c.rch) << c.name;
            EXPECT_EQ(Win().Cell(Col::kColComments, c.row), c.comment) << c.name;
        }
        // The cues of the whole table are counted together: ordinary slot lines and rejected ones
        // are silent, and the one with "Already" gives a single chord.
        EXPECT_EQ(cues_, QStringList{soundCues.soundChord}) << "only Already sounds";
    }));
}

TEST_F(SetupWindowTest, RemoteKeySelectsItsRow)
{
    CreateWindows();
    // Slot 6 is row 7, the row waited for and selected below.
    Device().SetSlot(6, SimSetup::Slot{kRemoteB, 26, true});
    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 7) == kRemoteB; }));
        // The incoming list moves the current cell as well. Going back to row 1 first makes sure
        // that row 7 can only come from the key press.
        Win().SelectCell(Col::kColCondition, 1);
        Device().PressRemoteKey(kRemoteB);
        EXPECT_TRUE(WaitUntil([&] { return Win().CurrentRow() == 7; }));
        EXPECT_EQ(cues_, QStringList{soundCues.soundChimesW10});
        // An unknown ID keeps the selection.
        Win().HandleSetupReply("DID:0000-0000 KNO:01");
        EXPECT_EQ(Win().CurrentRow(), 7);
    }));
}

// ---- Pairing and channel change ----

TEST_F(SetupWindowTest, PairingTwoRemotesWhileOneNoticeIsOpen)
{
    struct Case
    {
        const char* name;
        bool pressKeys;
        std::function<void(QDialog*)> end;
    };
    // The order of the cases counts: the first leaves both remotes stored in the device, and the
    // second waits for them before it takes its copy of the grid.
    const std::vector<Case> cases = {
        {"OK after two remotes", true, [](QDialog*) { frmMsgBox->btnYes->click(); }},
        {"close box before any remote", false, [](QDialog* box) { box->close(); }},
    };
    CreateWindows();
    for (const Case& c : cases) {
        Sim().ClearReceived();
        cues_.clear();
        QString notice, caption, followUp;
        // Both start with the value that fails the check, so a notice that did not come up cannot
        // pass for a correct one.
        bool okShownAtFirst = true, okAfterFirst = false;
        int boxMove = 0;
        ASSERT_TRUE(InSetupMode([&] {
            // The remotes paired by an earlier case come in after the status line; the grid is
            // compared once they are all there.
            if (!c.pressKeys) {
                ASSERT_TRUE(WaitUntil([&] { return !Win().Cell(Col::kColDeviceId, 2).isEmpty(); }));
            }
            const QStringList gridBefore = GridText();
            AnswerNextModal(OutsideHandOver([&](QDialog* box) {
                                caption = box->windowTitle();
                                notice = frmMsgBox->lblMsg->text();
                                okShownAtFirst = frmMsgBox->btnYes->isVisible();
                                if (c.pressKeys) {
                                    // The second line is "Setup:RFDEV". Before the device has
                                    // received it, it is not pairing, and a key press would not
                                    // store the remote.
                                    Sim().WaitForLines(2, 5000);
                                    Press(kRemoteA, 1, "26");
                                    okAfterFirst = frmMsgBox->btnYes->isVisible();
                                    const int top = frmMsgBox->y();
                                    // The notice is still open here. The second remote goes into
                                    // the next free row, and the new position of the box is read
                                    // only after the row has been filled.
                                    Press(kRemoteB, 2, "26");
                                    boxMove = frmMsgBox->y() - top;
                                    followUp = frmMsgBox->lblMsg->text();
                                }
                                c.end(box);
                            }),
                            [&] { Win().btnPairing->click(); });
            if (!c.pressKeys) {
                EXPECT_EQ(GridText(), gridBefore) << c.name;
            }
        })) << c.name;
        EXPECT_EQ(caption, QStringLiteral("Pairing")) << c.name;
        EXPECT_EQ(notice, QStringLiteral("リモコンのペアリングをします。\n任意のキーを押して下さい。"))
            << c.name;
        EXPECT_FALSE(okShownAtFirst) << c.name;
        WaitForWire(4);
        // "Setup:RFREM" ends the pairing and goes out for either way of closing the notice, with
        // or without a remote stored. No "Version:F" follows, since the new rows came in while it
        // was open.
        EXPECT_EQ(Wire(), (QList<QByteArray>{"Version:F", "Setup:RFDEV", "Setup:RFREM", "Setup:EXIT"}))
            << c.name;
        if (c.pressKeys) {
            EXPECT_TRUE(okAfterFirst);
            EXPECT_EQ(followUp,
                      QStringLiteral("続けて別のリモコンもペアリング可能です。\n「OK」ボタンで終了します。"));
            EXPECT_EQ(cues_, (QStringList{soundCues.soundChimes, soundCues.soundChimes}));
            // The first remote is in row 1 and the second in row 2, so the box moves down by the
            // height of exactly one row.
            EXPECT_EQ(boxMove, Win().sGrid->rowHeight(0)) << "the notice follows the row of the new remote";
            // Slot 1 is row 2; the pairing stored the remote as active on the device's channel,
            // 26.
            EXPECT_EQ(Device().SlotAt(1), (SimSetup::Slot{kRemoteB, 26, true}));
        } else {
            EXPECT_TRUE(cues_.isEmpty());
        }
    }
}

TEST_F(SetupWindowTest, PairingARemoteTwiceSoundsTheChord)
{
    CreateWindows();
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    ASSERT_TRUE(InSetupMode([&] {
        AnswerNextModal(OutsideHandOver([&](QDialog* box) {
                            Sim().WaitForLines(2, 5000);
                            // The remote is already in slot 0, so the device answers with the line
                            // of that slot and "Already" behind it. The window plays the chord,
                            // and the OK button, which appears after a new remote, stays hidden.
                            Device().PressRemoteKey(kRemoteA);
                            EXPECT_TRUE(WaitUntil([&] { return cues_.contains(soundCues.soundChord); }));
                            EXPECT_FALSE(frmMsgBox->btnYes->isVisible()) << "no remote was saved";
                            box->close();
                        }),
                        [&] { Win().btnPairing->click(); });
    }));
    Main().FlushRecvLog();
    EXPECT_TRUE(Main().memoRecv->toPlainText().contains("Dev:000=1A2B-3C4D,1A,01 Already"));
}

TEST_F(SetupWindowTest, ChannelChangeMovesTheRemotesThatAnswer)
{
    CreateWindows();
    Device().SetSlot(3, SimSetup::Slot{kRemoteA, 26, true});
    QString caption, followUp;
    int currentRowAtNotice = 0;
    ASSERT_TRUE(InSetupMode([&] {
        // Row 40 is chosen only to be left: starting the exchange puts the current cell back to
        // row 1, as checked below.
        Win().SelectCell(Col::kColCondition, 40);
        Win().cmbRFch->setCurrentIndex(Win().cmbRFch->findText(QStringLiteral("30ch")));
        AnswerNextModal(OutsideHandOver([&](QDialog* box) {
                            caption = box->windowTitle();
                            currentRowAtNotice = Win().CurrentRow();
                            // Slot 3 is row 4. The remote moves when one of its keys is pressed,
                            // and its row then changes from 26 to 30.
                            Press(kRemoteA, 4, "30");
                            followUp = frmMsgBox->lblMsg->text();
                            frmMsgBox->btnYes->click();
                        }),
                        [&] { Win().btnRFch->click(); });
    }));
    EXPECT_EQ(caption, QStringLiteral("RFch Change"));
    EXPECT_EQ(currentRowAtNotice, 1);
    EXPECT_EQ(followUp, QStringLiteral("続けて別のリモコンも変更可能です。\n「OK」ボタンで終了します。"));
    WaitForWire(6);
    // "Setup:RFRCH" opens the exchange, "RFch:30" names the channel and "Setup:RFREM" ends it. The
    // second "Version:F" reads the status back, and the channel box shows 30 by that answer.
    EXPECT_EQ(Wire(), (QList<QByteArray>{"Version:F", "Setup:RFRCH", "RFch:30", "Setup:RFREM", "Version:F",
                                         "Setup:EXIT"}));
    EXPECT_EQ(Device().Channel(), 30);
    EXPECT_EQ(Win().cmbRFch->currentText(), QStringLiteral("30ch"));
}

TEST_F(SetupWindowTest, PidAndOptionsAreSingleSends)
{
    CreateWindows();
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    ASSERT_TRUE(InSetupMode([&] {
        Win().pnlRFDblClick();
        const bool ackAtStart = Win().ckRFack->isChecked(); // the device reports Ack on, Chk off
        EXPECT_TRUE(ackAtStart);
        // Two clicks on each box send both values and end where they began. Ack starts on, so it
        // sends 0 and then 1; Chk starts off, so it sends 2 and then 1.
        Win().ckRFack->click();
        Win().ckRFack->click();
        Win().ckRFchk->click();
        Win().ckRFchk->click();
        Win().edtPID->clear();
        Win().btnPID->click();
        Win().edtPID->setText(QStringLiteral("1234-5678"));
        Win().btnPID->click();
        // With no channel selected the exchange still runs and sends "RFch:00".
        Win().cmbRFch->setCurrentIndex(-1);
        AnswerNextModal(OutsideHandOver([](QDialog* box) { box->close(); }), [&] { Win().btnRFch->click(); });
    }));
    // Each option and the channel exchange are followed by the re-read of the device's status.
    WaitForWire(16);
    // The count of 16: the opening "Version:F", two lines for each of four clicks, two PID lines,
    // three of the channel exchange, one re-read and the closing command. The PID lines are the
    // ones with no re-read behind them, and an empty field is sent as it is.
    EXPECT_EQ(Wire(), (QList<QByteArray>{"Version:F", "RFack:0", "Version:F", "RFack:1", "Version:F", "RFchk:2",
                                         "Version:F", "RFchk:1", "Version:F", "RFpid:", "RFpid:1234-5678",
                                         "Setup:RFRCH", "RFch:00", "Setup:RFREM", "Version:F", "Setup:EXIT"}));
    EXPECT_EQ(Device().Pid(), QByteArray("1234-5678"));
}

// ---- Pause, resume, delete ----

TEST_F(SetupWindowTest, PopupActionsSendTheirCommands)
{
    struct Case
    {
        const char* name;
        int row;
        int column;
        // A pointer to member lets the table name a button before the panel exists; it is applied
        // to frmPopupMenu when the case runs.
        QRadioButton* TfrmPopupMenu::*choice; // null: the panel must not open
        bool confirm;
        QByteArray command; // empty: nothing sent
        QString question;
        QString conditionAfter;
    };
    // The cases share one device and build on each other: the first pauses row 12, the second
    // makes it active again, and the later ones rely on that. Deleting row 1 leaves row 12 as it
    // was.
    const std::vector<Case> cases = {
        {"pause row 12", 12, Col::kColCondition, &TfrmPopupMenu::rbPause, true, "Dev:011=1A2B-3C4D,05.00",
         "Rno:12 DevID:1A2B-3C4D を休止にします。", kPaused},
        {"resume row 12", 12, Col::kColDeviceId, &TfrmPopupMenu::rbResume, true, "Dev:011=1A2B-3C4D,05,01",
         "Rno:12 DevID:1A2B-3C4D を再開します。", kOn},
        {"pause answered No", 12, Col::kColRch, &TfrmPopupMenu::rbPause, false, "",
         "Rno:12 DevID:1A2B-3C4D を休止にします。", kOn},
        {"resume of an active remote does nothing", 12, Col::kColCondition, &TfrmPopupMenu::rbResume, true,
         "", "", kOn},
        {"delete row 1", 1, Col::kColCondition, &TfrmPopupMenu::rbDelete, true, "Dev:000=FFFF-FFFF,FF,FF",
         "Rno:1 DevID:5E6F-7081 を削除します。", ""},
        {"a row without a remote opens nothing", 2, Col::kColCondition, nullptr, false, "", "", ""},
        {"the Comments column opens nothing", 12, Col::kColComments, nullptr, false, "", "", kOn},
    };
    CreateWindows();
    Device().SetSlot(11, SimSetup::Slot{kRemoteA, 5, true});
    Device().SetSlot(0, SimSetup::Slot{kRemoteB, 26, true});
    ASSERT_TRUE(InSetupMode([&] {
        // Once the channel is in its cell, the list has been reported. Clearing the record earlier
        // could leave the opening "Version:F" in the first case.
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColRch, 12) == " 5"; }));
        for (const Case& c : cases) {
            Sim().ClearReceived();
            Win().SelectCell(c.column, c.row);
            QString question;
            QPoint panelAt;
            // The list stays empty for a case without a choice, so a panel that opened by mistake
            // would not be answered as if it were expected.
            std::vector<std::function<void(QDialog*)>> answers;
            if (c.choice) {
                answers.push_back(OutsideHandOver([&](QDialog* panel) {
                    panelAt = panel->pos();
                    (frmPopupMenu->*c.choice)->click();
                    frmPopupMenu->btnDevID->click();
                }));
                answers.push_back(OutsideHandOver([&](QDialog* box) {
                    question = frmMsgBox->lblMsg->text();
                    c.confirm ? PressOk(box) : PressNo(box);
                }));
            }
            // The lambdas hold references to locals of this round. That works because they run
            // inside this call, before the round ends.
            const int shown = AnswerModals(answers, [&] { RightClick(Win().sGrid->viewport()); });
            EXPECT_EQ(Win().CurrentRow(), c.row)
                << c.name << ": a right click does not move the current cell";
            // Resuming an active remote brings up no question, so its second answer stays unused
            // and the text stays empty, as the table expects.
            EXPECT_EQ(question, c.question) << c.name;
            if (!c.choice) {
                EXPECT_EQ(shown, 0) << c.name;
            }
            if (c.choice) {
                // The panel opens with its top left corner on that of the current cell, not at the
                // mouse; both points are compared in screen coordinates.
                const QRect cell = Win().sGrid->visualRect(Win().sGrid->currentIndex());
                EXPECT_EQ(panelAt, Win().sGrid->viewport()->mapToGlobal(cell.topLeft())) << c.name;
            }
            if (!c.command.isEmpty()) {
                WaitForWire(1);
                // The row changes only by the device's answer.
                EXPECT_TRUE(WaitUntil([&] {
                    return Win().Cell(Col::kColCondition, c.row) == c.conditionAfter &&
                           Win().Cell(Col::kColDeviceId, c.row).isEmpty() == c.conditionAfter.isEmpty();
                })) << c.name;
            }
            // A command sent is followed by the re-read of the device's list.
            QList<QByteArray> sent;
            // For a case without a command the expected list is empty, so an unwanted re-read
            // would fail as well.
            if (!c.command.isEmpty())
                sent << c.command << "Version:F";
            EXPECT_EQ(Wire(), sent) << c.name;
            EXPECT_EQ(Win().Cell(Col::kColCondition, c.row), c.conditionAfter) << c.name;
        }
    }));
    // The delete reached the device itself: slot 0 holds nothing now, rather than a remote that is
    // merely hidden in the grid.
    EXPECT_EQ(Device().SlotAt(0), std::nullopt);
}

TEST_F(SetupWindowTest, PanelPresetFollowsTheCondition)
{
    CreateWindows();
    // Slot 2 is paused and shows in row 3, slot 3 is active and shows in row 4. The panel is
    // expected to preset the opposite action for each.
    Device().SetSlot(2, SimSetup::Slot{kRemoteA, 5, false});
    Device().SetSlot(3, SimSetup::Slot{kRemoteB, 5, true});
    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return !Win().Cell(Col::kColDeviceId, 4).isEmpty(); }));
        for (const auto& rowAndPreset :
             {std::pair{3, &TfrmPopupMenu::rbResume}, std::pair{4, &TfrmPopupMenu::rbPause}}) {
            // The pair is copied into named variables because before C++20 a lambda cannot capture
            // a structured binding, and preset is used inside one.
            const int row = rowAndPreset.first;
            const auto preset = rowAndPreset.second;
            Win().SelectCell(Col::kColDeviceId, row);
            bool presetChecked = false;
            EXPECT_TRUE(AnswerNextModal(OutsideHandOver([&](QDialog*) {
                                            presetChecked = (frmPopupMenu->*preset)->isChecked();
                                            frmPopupMenu->btnClose->click();
                                        }),
                                        [&] { RightClick(Win().sGrid->viewport()); }));
            EXPECT_TRUE(presetChecked) << row;
        }
    }));
}

TEST_F(SetupWindowTest, OnlyCommentsCanBeTyped)
{
    CreateWindows();
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    ASSERT_TRUE(InSetupMode([&] {
        QTableWidget* grid = Win().sGrid;
        // The editor of a cell is a QLineEdit below the viewport. Qt hides a finished editor and
        // deletes it later, so one may still be found here; the visibility check skips it.
        const auto editor = [grid] {
            for (QLineEdit* line : grid->viewport()->findChildren<QLineEdit*>()) {
                if (line->isVisible())
                    return line;
            }
            // The cast gives both return statements the same type, which the lambda needs to
            // deduce its result.
            return static_cast<QLineEdit*>(nullptr);
        };
        Win().SelectCell(Col::kColDeviceId, 1);
        TypeKey(grid, Qt::Key_X, QStringLiteral("x"));
        EXPECT_EQ(editor(), nullptr);
        // The selection mode follows the column: whole rows in the columns that only show data,
        // single cells in Comments, where text can be typed.
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(Win().Cell(Col::kColDeviceId, 1), kRemoteA);

        Win().SelectCell(Col::kColComments, 1);
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectItems);
        TypeKey(grid, Qt::Key_X, QStringLiteral("x"));
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->text(), QStringLiteral("x"));
        // Moving on keeps what was typed.
        Win().SelectCell(Col::kColComments, 2);
        EXPECT_EQ(Win().Cell(Col::kColComments, 1), QStringLiteral("x"));

        // A comment still being typed when the window closes is kept.
        Win().SelectCell(Col::kColComments, 1);
        // Typing into a filled cell replaces its text, so y takes the place of x. The editor is
        // left open on purpose, since closing the window has to take over the unfinished text.
        TypeKey(grid, Qt::Key_Y, QStringLiteral("y"));
        ASSERT_NE(editor(), nullptr);
    }));
    // The file ends with the last row that holds a remote; here that is row 1, so it has a single
    // record.
    EXPECT_EQ(ReadFile(kListFile), ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:y\r\n")));
}

// ---- The list file ----

// A stop signal (the desktop session ending) while the window is open from the menu: the window
// closes by its own rules first (the typed comment saved, "Setup:EXIT" sent), and the main window
// closes only once the menu handler that opened it has returned.
TEST_F(SetupWindowTest, StopSignalClosesTheWindowByItsOwnRulesThenTheTool)
{
    CreateWindows();
    Device().SetSlot(2, SimSetup::Slot{kRemoteA, 5, true});
    // The watcher below refers to the stopper. Declared after it, the watcher is destroyed first
    // and cannot call a stopper that is gone.
    ToolStopper stopper(frmMain);
    const StopSignalWatcher watcher([&stopper] { stopper.Request(); });
    // This has to stop the test: without the watcher, the SIGTERM raised below would end the whole
    // test process.
    ASSERT_TRUE(watcher.IsWatching());
    bool closedByTheStop = false;

    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 3) == QLatin1String(kRemoteA); }));
        Win().SelectCell(Col::kColComments, 3);
        TypeKey(Win().sGrid, Qt::Key_T, QStringLiteral("typed before the stop"));
        ASSERT_EQ(::raise(SIGTERM), 0);
        // Still inside the window's own loop, under the menu handler.
        closedByTheStop = WaitUntil([&] { return !Win().isVisible(); });
        // The handler that opened the setup window is still on the call stack at this point, so
        // the main window has to outlive this check; it closes in the wait after InSetupMode.
        EXPECT_TRUE(Main().isVisible()) << "the main window waits for the handler below";
    }));

    EXPECT_TRUE(closedByTheStop);
    EXPECT_TRUE(WaitUntil([&] { return !Main().isVisible(); })) << "then the tool closes";
    // Row 3 is the last row with a remote, so its record, with the comment as its last field, ends
    // the file.
    EXPECT_TRUE(ReadFile(kListFile).endsWith(",MEM:typed before the stop\r\n")) << ReadFile(kListFile).constData();
    EXPECT_TRUE(Wire().contains("Setup:EXIT"));
    EXPECT_FALSE(Device().InSetupMode());
    EXPECT_FALSE(rs232c.portOpen) << "the port was given back";
}

TEST_F(SetupWindowTest, ListFileRoundTrip)
{
    CreateWindows();
    Device().SetSlot(2, SimSetup::Slot{kRemoteA, 5, true});
    Device().SetSlot(6, SimSetup::Slot{kRemoteB, 30, false});
    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return !Win().Cell(Col::kColDeviceId, 7).isEmpty(); }));
        EXPECT_TRUE(WaitUntil([&] { return Win().StatusText().isEmpty(); })) << "no list file yet";
        Win().SetCell(Col::kColComments, 3, QStringLiteral("居間のリモコン"));
        Win().SetCell(Col::kColComments, 7, QStringLiteral("kitchen, left of the door"));
        // Row 9 has no remote, so its comment has nothing to belong to. Saving leaves the record
        // out and empties the cell too.
        Win().SetCell(Col::kColComments, 9, QStringLiteral("no remote here"));
    }));
    // Empty rows before the last remote get a bare number, and nothing is written after row 7. MEM
    // is the last field of a record, which lets the comment contain a comma.
    const QByteArray expected =
        "[001]\r\n[002]\r\n" +
        ToCp932(QStringLiteral("[003],CND:〇,DID:1A2B-3C4D,RCH: 5,MEM:居間のリモコン")) +
        "\r\n[004]\r\n[005]\r\n[006]\r\n" +
        ToCp932(QStringLiteral("[007],CND:休止,DID:5E6F-7081,RCH:30,MEM:kitchen, left of "
                               "the door")) +
        "\r\n";
    EXPECT_EQ(ReadFile(kListFile), expected);
    EXPECT_EQ(Win().Cell(Col::kColComments, 9), QString()) << "dropped from the grid too";

    // Showing again restores the comments and shows the file's path.
    ASSERT_TRUE(InSetupMode([&] {
        EXPECT_EQ(Win().StatusText(), TempPath(kListFile));
        EXPECT_EQ(Win().Cell(Col::kColComments, 3), QStringLiteral("居間のリモコン"));
        EXPECT_EQ(Win().Cell(Col::kColComments, 7), QStringLiteral("kitchen, left of the door"));
    }));

    // A remote deleted through the window: the device reports its slot empty, and the row, its
    // comment included, leaves the file. The other row was not reported again and keeps its record.
    Device().SetSlot(6, std::nullopt);
    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 3) == QLatin1String(kRemoteA); }));
        // Slot 002 is row 3. The line is sent while the window is open, so this row counts as
        // reported and empty, unlike row 7, about which the device says nothing this time.
        Sim().SendRaw(ReplyLine("Dev:002=FFFF-FFFF,FF,FF"));
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 3).isEmpty(); }));
    }));
    // Row 3 is reduced to its number, with the comment gone. Row 7 keeps its full record from the
    // file, because a slot that is not mentioned is not taken for an empty one.
    EXPECT_EQ(ReadFile(kListFile), "[001]\r\n[002]\r\n[003]\r\n[004]\r\n[005]\r\n[006]\r\n" +
                                       ToCp932(QStringLiteral("[007],CND:休止,DID:5E6F-7081,RCH:30,MEM:kitchen, "
                                                              "left of the door")) +
                                       "\r\n");
}

// A device that has not reported its whole list when the window closes (slow, or busy): the rows
// it did not report keep their records, comments included; the rows it did report are written as
// it reported them.
// The answer naming the device comes in after the window opened (a slow device): reading that
// device's list file then keeps the comment the user typed meanwhile, and fills the others.
TEST_F(SetupWindowTest, ACommentTypedBeforeTheDeviceNamedItselfStays)
{
    WriteFile(kListFile, ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:玄関\r\n"
                                                "[003],CND:〇,DID:5E6F-7081,RCH: 5,MEM:from the file\r\n")));
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    Device().SetSlot(2, SimSetup::Slot{kRemoteB, 5, true});
    // The fault holds back the answer to "Version:F" long enough for the window to open and a
    // comment to be typed first.
    device_.AddFault(*ParseSimFault("delay:2500:Version:F"));
    CreateWindows();
    ASSERT_TRUE(InSetupMode(
        [&] {
            ASSERT_FALSE(Win().lblMyDevID->text().contains(kDeviceId)) << "the status must come later";
            Win().SelectCell(Col::kColComments, 3);
            TypeKey(Win().sGrid, Qt::Key_T, QStringLiteral("typed early"));
            Win().SelectCell(Col::kColComments, 4); // ends the editing
            ASSERT_EQ(Win().Cell(Col::kColComments, 3), QStringLiteral("typed early"));
            // The status bar shows the path once the list file was read. The limit of 8000 is
            // longer than the usual wait, since the status is held back on purpose.
            ASSERT_TRUE(WaitUntil([&] { return Win().StatusText().endsWith(QLatin1String(kListFile)); }, 8000))
                << "the device's list file is read once it named itself";
            EXPECT_EQ(Win().Cell(Col::kColComments, 1), QStringLiteral("玄関"));
            EXPECT_EQ(Win().Cell(Col::kColComments, 3), QStringLiteral("typed early"));
        },
        false));
    // The typed comment replaces the one from the file in row 3, and row 1 has its comment from
    // the file. Row 2 was absent from the file and is written as a bare number.
    EXPECT_EQ(ReadFile(kListFile), ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:玄関\r\n"
                                                          "[002]\r\n"
                                                          "[003],CND:〇,DID:5E6F-7081,RCH: 5,MEM:typed early\r\n")));
}

TEST_F(SetupWindowTest, ClosingBeforeTheDeviceReportedKeepsTheOtherRecords)
{
    const QByteArray file = ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:玄関\r\n"
                                                   "[002]\r\n"
                                                   "[003],CND:休止,DID:5E6F-7081,RCH: 5,MEM:kitchen\r\n"
                                                   "[004],CND:〇,DID:0011-2233,RCH:26,MEM:garage, left\r\n"));
    struct Case
    {
        const char* name;
        int listedSlots;
        std::function<bool()> reported; // the window shows what the device reported
        QByteArray expected;
    };
    // Both cases start from the same file. With nothing reported it must come back byte for byte;
    // with one slot reported only record 001 changes, and its comment stays.
    const std::vector<Case> cases = {
        // The status line alone: the window is open with the device's ID.
        {"nothing of the list reported", 0, [] { return true; }, file},
        // Slot 0 reported with another channel; rows 3 and 4 as the file had them.
        {"the first slot reported", 1, [this] { return Win().Cell(Col::kColRch, 1) == QStringLiteral("18"); },
         ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:18,MEM:玄関\r\n"
                                "[002]\r\n"
                                "[003],CND:休止,DID:5E6F-7081,RCH: 5,MEM:kitchen\r\n"
                                "[004],CND:〇,DID:0011-2233,RCH:26,MEM:garage, left\r\n"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSetup::Options slow;
        slow.listedSlots = c.listedSlots;
        // The simulator answers through the new device before the old one goes.
        auto fresh = std::make_unique<SimSetup>(slow);
        fresh->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        setup_ = std::move(fresh);
        // 0x12 is channel 18, whereas the file says 26 for this remote. The difference shows
        // whether record 001 was written from the report or carried over.
        Device().SetSlot(0, SimSetup::Slot{kRemoteA, 0x12, true});
        Device().SetSlot(2, SimSetup::Slot{kRemoteB, 5, false});
        WriteFile(kListFile, file);
        CreateWindows();

        ASSERT_TRUE(InSetupMode([&] { ASSERT_TRUE(WaitUntil(c.reported)); }));

        EXPECT_EQ(ReadFile(kListFile), c.expected);
        // Each round ends by taking down the windows and putting the link back to its starting
        // state, so the next CreateWindows runs like a fresh start of the program.
        DestroyToolWindows();
        ResetLinkState(SimLink());
    }
}

TEST_F(SetupWindowTest, WindowsListFileReads)
{
    // The bytes are written out so that the test does not depend on the tool's own encoder: the
    // file is read as a Windows program would have stored it, with single-byte and two-byte
    // characters mixed.
    WriteFile(kListFile, "[001],CND:\x81\x5A,DID:1A2B-3C4D,RCH:26,MEM:\x87\x40\xC3\xBD\xC4\r\n"
                         "[002],CND:\x8B\x78\x8E\x7E,DID:5E6F-7081,RCH: 5,MEM:\x8B\x78\x8E\x7E\r\n");
    CreateWindows();
    ASSERT_TRUE(InSetupMode([&] {
        EXPECT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColComments, 1) == QStringLiteral("①ﾃｽﾄ"); }));
        EXPECT_EQ(Win().Cell(Col::kColComments, 2), QStringLiteral("休止"));
        // No slot is set in the device, so nothing fills the row itself. The condition, ID and
        // channel in the file are not taken over, as only the device can tell what it holds.
        EXPECT_EQ(Win().Cell(Col::kColCondition, 1), QString()) << "only comments come from the file";
    }));
}

TEST_F(SetupWindowTest, ListFileErrorsAreShownAndTheOldFileStays)
{
    // The file's name is taken by a folder: it can be neither read nor replaced.
    QDir().mkpath(TempPath(kListFile));
    CreateWindows();
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    // File errors show in the platform's box, which is answered whenever it is up.
    QStringList errors;
    // The boxes come up at moments the test does not control, one while the window opens and one
    // while it closes. A repeating timer keeps running inside their event loops and answers both.
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        // The setup window is modal as well; the cast lets the timer act on message boxes only.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            errors << box->windowTitle() + "|" + box->text();
            box->reject();
        }
    });
    answerer.start();
    EXPECT_TRUE(InSetupMode([] {}));
    answerer.stop();
    // Opening reports the failed read and closing the failed write, one box each and in this
    // order.
    EXPECT_EQ(errors, (QStringList{"File Error|Can't Open ! ... " + QString(kListFile),
                                   "File Error|Can't Save ! ... " + QString(kListFile)}));
    EXPECT_TRUE(QFileInfo(TempPath(kListFile)).isDir());
}

TEST_F(SetupWindowTest, DeviceIdThatIsNoFileNameWritesNothing)
{
    struct Case
    {
        const char* name;
        QByteArray id;
        QString naiveFolder; // made beforehand, so that a name built from the ID as it is could be written
    };
    // Each ID would lead out of the intended file name: with the first, a name built as it is
    // would step through the folder V-QX-HV55.. and back up to evi.Txt. The control character case
    // is split into two literals because a hexadecimal escape would otherwise take in the digits
    // 0E71.
    const std::vector<Case> cases = {
        {"parent folders", "../../evi", "V-QX-HV55.."},
        {"slashes", "a/b/c/d/e", "V-QX-HV55a/b/c/d"},
        {"control characters",
         "5A3C\x01\x7F"
         "0E71",
         ""},
        {"no ID yet", "XXXX-XXXX", ""},
    };
    CreateWindows();
    for (const Case& c : cases) {
        if (!c.naiveFolder.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(TempPath(c.naiveFolder)));
        }
        // Faults add up on device_, so the one of the previous round is removed before it is set
        // again.
        device_.ClearFaults();
        device_.AddFault(*ParseSimFault("silent:Version:F"));
        // The list is taken after the folder was made, so any difference at the end comes from the
        // window alone.
        const QStringList before = FilesInTemp();
        ASSERT_TRUE(InSetupMode(
            [&] {
                // The label before the line is kept so that the wait can end on any change,
                // without spelling out how the window shows an odd ID.
                const QString label = Win().lblMyDevID->text();
                DeviceSends("RF:V-QX-HV55 RFch:26 DID:" + c.id,
                            [&] { return Win().lblMyDevID->text() != label; });
                Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
                DeviceSends("Dev:000=1A2B-3C4D,1A,01",
                            [&] { return Win().Cell(Col::kColDeviceId, 1) == kRemoteA; });
                Win().SetCell(Col::kColComments, 1, QStringLiteral("kept nowhere"));
            },
            false))
            << c.name;
        EXPECT_TRUE(Win().StatusText().startsWith(QStringLiteral("No list file"))) << c.name;
        EXPECT_EQ(FilesInTemp(), before) << c.name;
        // The label goes back to a valid ID, so that every round begins with a text different from
        // the one its own status line will set.
        Win().lblMyDevID->setText(QStringLiteral("V-QX-HV55 DevID: 5A3C-0E71"));
    }
}

TEST_F(SetupWindowTest, LateStatusReadsThatDevicesComments)
{
    // A record may hold the comment alone; the other fields are written when the device has
    // reported the slot.
    WriteFile(kListFile, "[001],MEM:front door\r\n");
    CreateWindows();
    // The device takes "Version:F" silently and reports its status only once the window is up.
    device_.AddFault(*ParseSimFault("silent:Version:F"));
    ASSERT_TRUE(InSetupMode(
        [&] {
            EXPECT_EQ(Win().Cell(Col::kColComments, 1), QString());
            // Naming the device is what triggers the reading: the comment, empty a moment before,
            // appears with the status line and before any slot was reported.
            DeviceSends(Device().StatusLine(),
                        [&] { return Win().Cell(Col::kColComments, 1) == "front door"; });
            EXPECT_EQ(Win().StatusText(), TempPath(kListFile));
            DeviceSends("Dev:000=1A2B-3C4D,1A,01",
                        [&] { return Win().Cell(Col::kColDeviceId, 1) == kRemoteA; });
        },
        false));
    EXPECT_EQ(ReadFile(kListFile),
              ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:front door\r\n")));
}

// ---- A lost link ----

TEST_F(SetupWindowTest, HangUpWhileTheWindowIsOpen)
{
    CreateWindows();
    ASSERT_TRUE(InSetupMode([&] {
        Sim().HangUp();
        // The loss has to be noticed before going on; otherwise the pairing below could still
        // write to a port that counts as open.
        ASSERT_TRUE(WaitUntil([] { return !rs232c.portOpen; }));
        // The notice still shows and waits for the user; nothing can go out.
        EXPECT_TRUE(
            AnswerNextModal(OutsideHandOver([](QDialog* box) { box->close(); }), [&] { Win().btnPairing->click(); }));
        // With the port closed this click has nowhere to send its command; it must come back
        // without blocking so that the window can still be closed.
        Win().ckRFack->click();
    }));
    EXPECT_FALSE(Win().isVisible());
    EXPECT_FALSE(Main().SetupMode());

    // Back on the line, the mode starts again.
    ASSERT_TRUE(Sim().Restart());
    Sim().ClearReceived();
    ASSERT_TRUE(InSetupMode([] {}));
    WaitForWire(3);
    // The "V" is the search finding the device again. It runs as part of entering the mode, so the
    // user does not have to open the port first.
    EXPECT_EQ(Wire(), (QList<QByteArray>{"V", "Version:F", "Setup:EXIT"}));
}

TEST_F(SetupWindowTest, SecondUserOfThePortIsRefusedWhileOpen)
{
    CreateWindows();
    ASSERT_TRUE(InSetupMode([&] {
        // The call has to return at once with a message. A COM dialog that did open would hold the
        // test here in its own event loop.
        Main().mmFileComClick();
        EXPECT_TRUE(Main().StatusText(1).contains(QStringLiteral("remote setup")))
            << qPrintable(Main().StatusText(1));
        EXPECT_FALSE(frmCom->isVisible());
    }));
}

TEST_F(SetupWindowTest, RendersToPng)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    // Without the variable the test counts as skipped, not as passed, so an ordinary run leaves no
    // picture behind.
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR is not set";
    CreateWindows();
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    Device().SetSlot(1, SimSetup::Slot{kRemoteB, 5, false});
    Main().ToggleServiceMode();
    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return !Win().Cell(Col::kColDeviceId, 2).isEmpty(); }));
        Win().SetCell(Col::kColComments, 1, QStringLiteral("居間 ①"));
        QDir().mkpath(folder);
        EXPECT_TRUE(Win().grab().save(folder + "/setup-window.png"));
    }));
}

// ---- What the device holds after a command ----

TEST_F(SetupWindowTest, SlotCommandsShowWhatTheDeviceHolds)
{
    // The first three records are the same in every case: row 3 holds a remote that none of the
    // commands may change.
    const QString line3 = QStringLiteral("[001]\r\n[002]\r\n[003],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:\r\n");
    struct Case
    {
        const char* name;
        // A fault names its kind first and then the command it applies to: with "silent" the
        // device takes the command and gives no answer, with "error" it answers with an error. In
        // both cases the slot stays as it was.
        QByteArray deviceFault; // the device's own fault word
        QByteArray setupFault;  // a fault of its remote setup side
        QRadioButton* TfrmPopupMenu::*choice;
        std::optional<SimSetup::Slot> slot4After;
        QString row5Condition;
        QString statusPart; // the status bar holds it; empty: it names no failure
        QByteArray file;
    };
    const SimSetup::Slot remoteB{kRemoteB, 26, true};
    // In the first case a command for slot 004 is answered with the line of slot 002, shown as
    // paused. Only the re-read of the list can tell that neither slot changed, so the result is
    // judged by that and not by the first answer.
    const std::vector<Case> cases = {
        {"pause answered with the line of slot 002", "", "other-slot:002:Dev:004", &TfrmPopupMenu::rbPause, remoteB,
         kOn, "Pause of row 5 (5E6F-7081) did not take: the device holds 5E6F-7081 active in row 5",
         ToCp932(line3 + "[004]\r\n[005],CND:〇,DID:5E6F-7081,RCH:26,MEM:\r\n")},
        {"pause refused silently", "silent:Dev:004", "", &TfrmPopupMenu::rbPause, remoteB, kOn,
         "Pause of row 5 (5E6F-7081) did not take: the device holds 5E6F-7081 active in row 5",
         ToCp932(line3 + "[004]\r\n[005],CND:〇,DID:5E6F-7081,RCH:26,MEM:\r\n")},
        {"delete refused with an error", "error:Dev:004", "", &TfrmPopupMenu::rbDelete, remoteB, kOn,
         "Delete of row 5 (5E6F-7081) did not take: the device holds 5E6F-7081 active in row 5",
         ToCp932(line3 + "[004]\r\n[005],CND:〇,DID:5E6F-7081,RCH:26,MEM:\r\n")},
        {"pause that takes", "", "", &TfrmPopupMenu::rbPause, SimSetup::Slot{kRemoteB, 26, false}, kPaused, "",
         ToCp932(line3 + "[004]\r\n[005],CND:休止,DID:5E6F-7081,RCH:26,MEM:\r\n")},
        {"delete that takes", "", "", &TfrmPopupMenu::rbDelete, std::nullopt, "", "", ToCp932(line3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list file, the simulated slots and the faults are reset for each case, because
        // records and slots of the one before would otherwise carry over.
        QFile::remove(TempPath(kListFile));
        FreshDevice();
        device_.ClearFaults();
        Device().SetSlot(2, SimSetup::Slot{kRemoteA, 26, true});
        Device().SetSlot(4, remoteB);
        if (!c.deviceFault.isEmpty())
            device_.AddFault(*ParseSimFault(c.deviceFault));
        if (!c.setupFault.isEmpty())
            Device().AddFault(*ParseSimSetupFault(c.setupFault));
        CreateWindows();
        QString status;
        ASSERT_TRUE(InSetupMode([&] {
            ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 5) == kRemoteB; }));
            RunPopupAction(5, c.choice);
            status = Win().StatusText();
            // The wrong answer showed this remote as paused for a while; the re-read has to put
            // the row back to active.
            EXPECT_EQ(Win().Cell(Col::kColCondition, 3), kOn) << "row 3 shows what the device holds";
            EXPECT_EQ(Win().Cell(Col::kColCondition, 5), c.row5Condition);
        }));
        EXPECT_EQ(Device().SlotAt(2), (SimSetup::Slot{kRemoteA, 26, true}));
        EXPECT_EQ(Device().SlotAt(4), c.slot4After);
        if (c.statusPart.isEmpty()) {
            EXPECT_FALSE(status.contains("did not take") || status.contains("not confirmed")) << status.toStdString();
        } else {
            EXPECT_TRUE(status.contains(c.statusPart)) << status.toStdString();
        }
        if (!c.setupFault.isEmpty()) {
            // The misplaced answer ends in 00, for paused, although the device holds slot 002 as
            // active. It stays in the log as the trace of what went wrong.
            EXPECT_TRUE(Main().memoRecv->toPlainText().contains("Dev:002=1A2B-3C4D,1A,00"))
                << "the line of the other slot is logged";
        }
        // After a refused command the record is still active. After the delete that took, row 5 is
        // empty and was the last one, so the file ends with row 3.
        EXPECT_EQ(ReadFile(kListFile), c.file);
        DestroyToolWindows();
        ResetLinkState(SimLink());
    }
}

TEST_F(SetupWindowTest, RefusedChannelAndOptionGoBackToTheDevicesValues)
{
    // The device swallows both commands without an answer, so the tool learns of the refusal only
    // from the status it reads back.
    device_.AddFault(*ParseSimFault("silent:RFch:"));
    device_.AddFault(*ParseSimFault("silent:RFack:"));
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    CreateWindows();
    QString channelStatus, optionStatus;
    ASSERT_TRUE(InSetupMode([&] {
        Win().cmbRFch->setCurrentIndex(Win().cmbRFch->findText(QStringLiteral("30ch")));
        AnswerNextModal(OutsideHandOver([](QDialog* box) { box->close(); }), [&] { Win().btnRFch->click(); });
        EXPECT_EQ(Win().cmbRFch->currentText(), QStringLiteral("26ch")) << "back to the device's channel";
        channelStatus = Win().StatusText();
        Win().pnlRFDblClick();
        ASSERT_TRUE(Win().ckRFack->isChecked());
        // The click sends the option and waits for the status inside its handler. The box is
        // therefore final when the click returns, and the next line needs no wait.
        Win().ckRFack->click();
        EXPECT_TRUE(Win().ckRFack->isChecked()) << "back to the device's option";
        optionStatus = Win().StatusText();
    }));
    EXPECT_EQ(Device().Channel(), 26);
    EXPECT_TRUE(Device().Ack());
    // The message names the value asked for and the one the device reports, 30 against 26, so the
    // user can see that nothing changed.
    EXPECT_EQ(channelStatus, "RF channel change to 30 did not take: the device is on channel 26");
    EXPECT_EQ(optionStatus, "Ack off did not take: the device has it on");
    EXPECT_EQ(ReadFile(kListFile), ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:\r\n")));
}

TEST_F(SetupWindowTest, RereadWithFewerSlotsKeepsTheRowsAndRecords)
{
    WriteFile(kListFile, ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:玄関\r\n"
                                                "[002]\r\n"
                                                "[003],CND:〇,DID:5E6F-7081,RCH:26,MEM:kitchen\r\n"
                                                "[004]\r\n"
                                                "[005],CND:〇,DID:0011-2233,RCH:26,MEM:garage\r\n")));
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    Device().SetSlot(2, SimSetup::Slot{kRemoteB, 26, true});
    Device().SetSlot(4, SimSetup::Slot{"0011-2233", 26, true});
    Device().AddFault(*ParseSimSetupFault("short-list:3")); // re-reads stop after slot 002
    CreateWindows();
    QString status;
    ASSERT_TRUE(InSetupMode([&] {
        // The first listing is complete and has to be in before the command runs; the fault cuts
        // only the later ones short.
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 5) == "0011-2233"; }));
        RunPopupAction(1, &TfrmPopupMenu::rbPause);
        status = Win().StatusText();
        EXPECT_EQ(Win().Cell(Col::kColCondition, 1), kPaused);
        EXPECT_EQ(Win().Cell(Col::kColDeviceId, 5), "0011-2233") << "a row not listed again stays";
    }));
    // The message counts rows as the grid does: 005 is slot 004. Slots 000 and 002 come before the
    // cut and are listed again, so only this row is missing.
    EXPECT_EQ(status, "The device listed fewer remotes than before (not listed: 005); those rows and their "
                      "records are kept");
    EXPECT_EQ(Device().SlotAt(0), (SimSetup::Slot{kRemoteA, 26, false}));
    // The paused state of row 1 is stored, while row 5, which the second listing left out, keeps
    // its record and its comment.
    EXPECT_EQ(ReadFile(kListFile), ToCp932(QStringLiteral("[001],CND:休止,DID:1A2B-3C4D,RCH:26,MEM:玄関\r\n"
                                                          "[002]\r\n"
                                                          "[003],CND:〇,DID:5E6F-7081,RCH:26,MEM:kitchen\r\n"
                                                          "[004]\r\n"
                                                          "[005],CND:〇,DID:0011-2233,RCH:26,MEM:garage\r\n")));
}

TEST_F(SetupWindowTest, AListFileThatCannotBeReadIsNotWrittenOver)
{
    // A named pipe where the list file should be: it exists but is no file to read, and a write
    // would replace it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(TempPath(kListFile)).constData(), 0600), 0);
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    CreateWindows();
    QStringList errors;
    // As with the folder in the list file's place, one error comes on opening and one on closing,
    // and the timer answers each box inside its event loop.
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            errors << box->text();
            box->reject();
        }
    });
    answerer.start();
    EXPECT_TRUE(InSetupMode(
        [&] { ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 1) == kRemoteA; })); }));
    answerer.stop();
    // The failed read has to block the later write: writing the rows anyway would replace
    // something whose content was never seen.
    EXPECT_EQ(errors,
              (QStringList{"Can't Open ! ... " + QString(kListFile), "Can't Save ! ... " + QString(kListFile)}));
    struct stat info{};
    // lstat looks at the directory entry without opening it; opening a named pipe for reading
    // would wait for a writer and hang the test.
    ASSERT_EQ(::lstat(QFile::encodeName(TempPath(kListFile)).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the unreadable file is left as it was";
}
