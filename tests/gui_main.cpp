// The main window in the offscreen platform: start-up, closing, the key table editing, the files.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "gui/R_MsgBox.h"
#include "base/Cp932.h"
#include "gui/GuiFileDialog.h"
#include "gui/R_Main.h"
#include "gui/TopBar.h"
#include "gui/TableModels.h"
#include "editor/TableFile.h"
#include "link/RecvThread.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "support/GridCells.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

// Drives a real main window through its handlers and widgets and checks the outcome in the
// document, grids, status bar, settings file and simulated device. Whatever start-up reads
// (remembered settings, table files, port candidates) is laid down before CreateWindows, because
// the first show consumes it. A modal dialog blocks the call that opens it, so its answer is
// registered beforehand through AnswerNextModal, AnswerModals or RunWhen. Grid rows count from 0,
// while keys, entries and KeyCell(step, key) count from 1: grid cell (2, 1) is step 1 of key 3.
// The window, port state and settings are globals shared with the program code.
constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";

// A fresh main window over a temporary program folder, with no port to find unless a test adds one.
class MainWindowTest : public ToolWindowsFixture
{
protected:
    void SetUp() override
    {
        // An ASSERT inside a called function returns from that function alone; this wrapper also
        // ends SetUp, so nothing runs on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        // Has to precede CreateWindows, whose first show starts the port search. A test that wants
        // a device sets its own candidates afterwards.
        StayOffline();
    }

    // Creates the windows as the program does and shows the main window, which then runs its
    // first-show work (table file, layout, port search).
    void CreateWindows(const QString& title = QLatin1String(kHv55Title))
    {
        CreateToolWindows(title);
        frmMain->show();
        // FormShow runs right after the first show; wait until it has arranged the keypad.
        QCoreApplication::processEvents();
        // The second pass handles events posted while the first was running. The port search may
        // still be going on when this returns, so a test that needs its result waits for
        // rs232c.portOpen.
        QCoreApplication::processEvents();
    }

    TfrmMain& Main() { return *frmMain; }

    // What the settings file holds when the windows are created.
    void Remember(const QString& section, const QString& key, const QString& value)
    {
        // A failure here leaves this helper and marks the test failed, but the test body itself
        // carries on.
        ASSERT_TRUE(RememberSetting(section, key, value));
    }
    void RememberTable(const QString& path) { Remember("FILE", "CsvFile_", path); }
    void RememberPort(const QString& port) { Remember("COMPORT", "PortName", port); }

    // Static, so that it can be handed over by name as a dialog answer without binding the
    // fixture.
    static void PressYes(QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }
    static void PressNo(QDialog* box) { PressButton(box, QStringLiteral("btnNo")); }

    // Writes a table file with the given entries (Carry, Frames, Comments) and returns its path.
    QString WriteTable(const QString& name, const QList<QStringList>& entries)
    {
        // Entry numbers are the index plus 1: entries[0] is what the tool shows as entry 001.
        auto data = std::make_unique<TransmitTableData>();
        for (int i = 0; i < entries.size(); ++i) {
            // value() gives an empty string for an index past the end, so an entry may list fewer
            // than three texts.
            data->cells[static_cast<size_t>(i)].Carry = entries[i].value(0);
            data->cells[static_cast<size_t>(i)].Frames = entries[i].value(1);
            data->cells[static_cast<size_t>(i)].Comments = entries[i].value(2);
            // Numbers the records from 1; the first one comes back as Twc:001 in the saved table
            // file.
            data->records[static_cast<size_t>(i)].Twc = i + 1;
        }
        const QString path = TempPath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this one
        // returns the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(FormatTableFile(*data));
        return path;
    }

    void WriteBytes(const QString& path, const QByteArray& bytes)
    {
        // WriteOnly truncates, so writing to the same path again replaces the old content. The
        // file is closed when this function ends, before the window reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

};

// Gives the decoded text of a whole file. A file that can't be opened gives an empty string, the
// same as an empty file, so a check on the result should look for some expected text.
QString ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return FromCp932(file.readAll());
}

} // namespace

TEST_F(MainWindowTest, StartsOfflineWhenNoDeviceAnswers)
{
    CreateWindows();
    // The kind and the name follow from the window title: this one names V-QX-HV55 and gives kind
    // 2, while a title without a model gives 0.
    EXPECT_EQ(deviceKind, 2);
    EXPECT_EQ(deviceName, QByteArray("V-QX-HV55"));
    EXPECT_EQ(Main().windowTitle(), QStringLiteral("VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"));
    EXPECT_FALSE(rs232c.portOpen);
    // COM1 is /dev/ttyS0; without it the machine has no port to try at all.
    EXPECT_EQ(Main().StatusText(0), QFileInfo::exists(QStringLiteral("/dev/ttyS0"))
                                        ? QStringLiteral("COM1:OFF")
                                        : QLatin1String(kNoSerialPortFound));
    EXPECT_EQ(Main().cmbRemKey->count(), 7);
    EXPECT_EQ(Main().cmbRemKey->currentText(), QStringLiteral("T27"));
    EXPECT_EQ(Main().edtWct->text(), QStringLiteral("01"));
    EXPECT_EQ(Main().cmbSendText->count(), 10);
    EXPECT_EQ(Main().cmbSendText->itemText(3), QStringLiteral("EEPdump:9  RFcnf/DevID Clear"));
}

TEST_F(MainWindowTest, FindsTheDeviceAtStartAndGreetsIt)
{
    RememberPort(QStringLiteral("/no/such/port"));
    // The first candidate can't be opened, so the search has to go on to the second and replace
    // the remembered port name with it.
    SetPortCandidatesForTesting(QStringList{QStringLiteral("/no/such/port"), SimLink()});
    CreateWindows();
    ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
    EXPECT_EQ(rs232c.PortName, SimLink());
    // The device's reply comes in asynchronously. Once it is in the log, the simulator must
    // already have received "Ver", so the next check doesn't race with the link.
    ASSERT_TRUE(WaitUntil([&] { return Main().memoRecv->toPlainText().contains("V-QX-HV55"); }));
    EXPECT_TRUE(Sim().ReceivedLines().contains("Ver"));
    EXPECT_EQ(Main().StatusText(0), SimLink());
}

TEST_F(MainWindowTest, TitleWithoutAModelServesNone)
{
    CreateWindows(QStringLiteral("Some Other Tool"));
    EXPECT_EQ(deviceKind, 0);
    EXPECT_EQ(deviceName, QByteArray("V-QX-NONE"));
    // With no model there are no layouts, which leaves the selection empty when the window closes;
    // the 11 set below must survive that.
    EXPECT_EQ(Main().cmbRemKey->count(), 0);
    // Closing with no layout selected keeps the key count in use.
    Main().document->SetRemKey(11);
    Main().close();
    EXPECT_EQ(appSettings.RemKey, 11);
}

TEST_F(MainWindowTest, ClosingWithUnsavedEditsAsksFirst)
{
    RememberPort(SimLink());
    CreateWindows();
    // The port is opened so that both answers can be told apart: No has to leave it open, Yes has
    // to close it.
    ASSERT_TRUE(OpenPort());
    Main().document->SetEdited(true);
    Main().cmbRemKey->setCurrentIndex(2); // T11

    // Taken before the question, after the layout was changed to T11: answering No must not write
    // that change, or anything else, to the settings file.
    const QString before = ReadAll(TempPath("vqx-tool.ini"));
    EXPECT_TRUE(AnswerNextModal(PressNo, [&] { Main().close(); }));
    EXPECT_TRUE(Main().isVisible());
    EXPECT_TRUE(rs232c.portOpen);
    EXPECT_EQ(ReadAll(TempPath("vqx-tool.ini")), before);

    // Yes runs the whole closing path: the window goes away, the port closes, and the key count 11
    // and the port name reach the settings file.
    EXPECT_TRUE(AnswerNextModal(PressYes, [&] { Main().close(); }));
    EXPECT_FALSE(Main().isVisible());
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_EQ(appSettings.RemKey, 11);
    const QString ini = ReadAll(TempPath("vqx-tool.ini"));
    EXPECT_TRUE(ini.contains("RemKey__=11")) << qPrintable(ini);
    EXPECT_TRUE(ini.contains("PortName=" + SimLink()));
}

TEST_F(MainWindowTest, FailedSettingsSaveIsShownInTheStatusBar)
{
    CreateWindows();
    // An ordinary file stands where a folder would be needed, so nothing can be created below it,
    // whatever rights the user running the tests has.
    const QString blocked = TempPath("file-not-folder");
    WriteBytes(blocked, "x");
    // Redirected after start-up, so the failure comes from the save below and not from reading the
    // settings.
    SetSettingsFilePath(blocked + "/vqx-tool.ini");
    Main().SaveSettingsReported();
    EXPECT_EQ(Main().StatusText(1), "NG ... " + blocked + "/vqx-tool.ini");
}

// At the default size, at 1024 x 700 and larger: every transmit column is in sight, the widgets of
// the top bar and the window's panels lie side by side without overlapping, and extra width goes to
// the two grids.
TEST_F(MainWindowTest, TheLayoutFitsAtEverySize)
{
    CreateWindows();
    // Looks at the direct children of a container that are not hidden. Each must lie inside the
    // container and share no pixel with another; widgets that merely touch along an edge pass.
    const auto noOverlaps = [](const QWidget* container) {
        std::vector<const QWidget*> shown;
        for (const QObject* child : container->children()) {
            const auto* w = qobject_cast<const QWidget*>(child);
            // Child windows such as dialogs are left out, since their geometry is in screen
            // coordinates and not in the container's.
            if (w && !w->isWindow() && w->isVisibleTo(container))
                shown.push_back(w);
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(container->rect().contains(shown[i]->geometry()))
                << shown[i]->objectName().toStdString() << " leaves " << container->objectName().toStdString();
            // Starting at i + 1 compares each pair once and no widget with itself.
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
        }
    };
    int gridsAt1024 = 0;
    // The list is built before the first resize, so Main().size() is still the default size. 1024
    // has to come before 1400, because the last step compares with the width noted there.
    for (const QSize size : {Main().size(), QSize(1024, 700), QSize(1400, 800)}) {
        SCOPED_TRACE(size.width());
        Main().resize(size);
        QCoreApplication::processEvents();
        const QTableView* grid = Main().sGridTdat;
        for (const int column : {TransmitTableModel::kCarry, TransmitTableModel::kFrames}) {
            // The right edge in viewport coordinates. If it is no larger than the viewport width,
            // the column can be read without scrolling sideways.
            const int right = grid->columnViewportPosition(column) + grid->columnWidth(column);
            EXPECT_GT(grid->columnWidth(column), 0);
            EXPECT_LE(right, grid->viewport()->width()) << "column " << column << " ends at " << right;
        }
        EXPECT_GT(grid->columnWidth(TransmitTableModel::kResult), 0);
        noOverlaps(Main().topBar);
        noOverlaps(Main().centralWidget());
        const int grids = Main().sGridTdat->width() + Main().sGridRdat->width();
        if (size.width() == 1024)
            gridsAt1024 = grids;
        if (size.width() == 1400) {
            // Of the 1400 - 1024 = 376 extra pixels, at least 376 * 9 / 10 = 338 (integer
            // division) must go to the two grids together.
            EXPECT_GE(grids - gridsAt1024, (1400 - 1024) * 9 / 10) << "the extra width goes to the grids";
        }
    }
}

TEST_F(MainWindowTest, KeypadArrangementFollowsTheLayout)
{
    CreateWindows();
    // A panel is 46 pixels for each column of buttons plus 12: two columns give 104, five give
    // 242, one gives 58. No layout has 5 keys, so that count takes the five-column panel but still
    // shows only 5 buttons.
    const struct
    {
        int remKey;
        int panelWidth;
        int visible;
    } cases[] = {{11, 2 * 46 + 12, 11}, {70, 5 * 46 + 12, 70}, {5, 5 * 46 + 12, 5}, {2, 46 + 12, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remKey);
        Main().document->SetRemKey(c.remKey);
        // The order matters: the count is set first, the layout selection follows it, and the
        // keypad is then arranged from both.
        Main().SelectLayoutFromCount();
        Main().ArrangeKeypad();
        EXPECT_EQ(Main().pnlRemKeyBase->width(), c.panelWidth);
        int visible = 0;
        // isVisibleTo asks whether the button itself has been hidden, relative to the main window,
        // so the result doesn't depend on the window being on screen.
        for (QPushButton* b : Main().BitBtn)
            visible += b->isVisibleTo(&Main()) ? 1 : 0;
        EXPECT_EQ(visible, c.visible);
    }
    // T11: button 9 spans both columns alone; 10 and 11 share the next row.
    Main().document->SetRemKey(11);
    Main().ArrangeKeypad();
    // Rows are 25 pixels apart from y = 40. Buttons 1 to 8 fill rows 0 to 3 in pairs, so button 9
    // is on row 4 at y = 140.
    EXPECT_EQ(Main().BitBtn[8]->geometry(), QRect(8, 40 + 4 * 25, 86, 20));
    EXPECT_EQ(Main().BitBtn[9]->pos(), QPoint(8, 40 + 5 * 25));
    // 54 - 8 = 46, the same column pitch the panel widths are built from.
    EXPECT_EQ(Main().BitBtn[10]->pos(), QPoint(54, 40 + 5 * 25));
    // A count no layout offers selects the last layout.
    Main().document->SetRemKey(5);
    Main().SelectLayoutFromCount();
    EXPECT_EQ(Main().cmbRemKey->currentText(), QStringLiteral("T70"));
    // Only the selection falls back to T70; the count of 5 is kept and not replaced by 70.
    EXPECT_EQ(appSettings.RemKey, 5);
}

TEST_F(MainWindowTest, LayoutSetBuildsKeySequences)
{
    // Four kinds of entry: a plain one, one whose Frames is not a number (it is placed as F03),
    // one without Carry and one with empty Frames.
    RememberTable(WriteTable("t.Csv", {{"A", "5", "one"}, {"B", "x", "two"}, {"", "", "no carry"}, {"D", "", "four"}}));
    CreateWindows();
    TfrmMain& m = Main();
    // Stops here if start-up did not load the table, since the placements below take their F
    // counts from it.
    ASSERT_EQ(GridText(m.sGridTdat, 0, 1), QStringLiteral("one"));

    // Key 3, step 1: the step goes in, and the selection moves on to key 4.
    SetGridCell(m.sGridRdat, 2, 1);
    // Selected after the grid cell, because moving to a filled key cell selects that cell's own
    // entry and would undo an earlier choice.
    m.document->SelectEntry(1);
    m.LayoutSet();
    EXPECT_EQ(m.document->KeyCell(1, 3), QStringLiteral("001(F05:W01)"));
    EXPECT_EQ(GridRow(m.sGridRdat), 3);
    // Placing on step 1 moves down to the same step of the next key; placing on a later step moves
    // to the right within the key.
    EXPECT_EQ(GridColumn(m.sGridRdat), 1);
    // The selected entry advances too, so repeated calls lay out successive entries on successive
    // keys.
    EXPECT_EQ(m.document->SelectedEntry(), 2);
    EXPECT_EQ(m.StatusText(0), QStringLiteral("3:1"));
    EXPECT_TRUE(m.document->Edited());

    // Key 3, step 5 with steps 1 and 2 filled: written to step 3, selection to step 4.
    m.document->SetKeyCell(2, 3, QStringLiteral("004(F03:W02)"));
    SetGridCell(m.sGridRdat, 2, 5);
    // Typed in so that it can be seen to be dropped: step 4, left of the chosen cell, is empty,
    // and the step is placed with W01.
    m.edtWct->setText(QStringLiteral("07"));
    m.document->SelectEntry(2);
    m.LayoutSet();
    EXPECT_EQ(m.document->KeyCell(3, 3), QStringLiteral("002(F03:W01)")) << "an empty cell to the left resets the wait";
    EXPECT_TRUE(m.document->KeyCell(5, 3).isEmpty());
    EXPECT_EQ(GridColumn(m.sGridRdat), 4);

    // Step 8 with step 7 filled: overwritten, selection stays.
    for (int c = 1; c <= 7; ++c)
        m.document->SetKeyCell(c, 6, QStringLiteral("001(F05:W01)"));
    SetGridCell(m.sGridRdat, 5, 8);
    // Here step 7 is filled, so the typed wait is used and the step gets W12.
    m.edtWct->setText(QStringLiteral("12"));
    m.document->SelectEntry(2);
    m.LayoutSet();
    EXPECT_EQ(m.document->KeyCell(8, 6), QStringLiteral("002(F03:W12)"));
    // Step 8 is the last column, so there is no cell to the right to move to.
    EXPECT_EQ(GridColumn(m.sGridRdat), 8);
    // After the placement the wait field returns to 01, so the 12 doesn't carry over to the next
    // step.
    EXPECT_EQ(m.edtWct->text(), QStringLiteral("01"));

    // Key 70, step 1 stays on key 70.
    SetGridCell(m.sGridRdat, 69, 1);
    m.document->SelectEntry(1);
    m.LayoutSet();
    // Row 69 is the last row; the usual move down to the next key has nowhere to go.
    EXPECT_EQ(GridRow(m.sGridRdat), 69);

    // An entry without Carry places nothing.
    SetGridCell(m.sGridRdat, 9, 1);
    m.document->SelectEntry(3);
    m.LayoutSet();
    EXPECT_TRUE(m.document->KeyCell(1, 10).isEmpty());
}

TEST_F(MainWindowTest, LayoutSetKeepsTheFCountWithin1To99)
{
    // One value above the range, one below it and one exactly on its upper end.
    RememberTable(WriteTable("t.Csv", {{"A", "150", "one"}, {"B", "0", "two"}, {"C", "99", "three"}}));
    CreateWindows();
    TfrmMain& m = Main();

    SetGridCell(m.sGridRdat, 0, 1);
    m.document->SelectEntry(1);
    m.btnLayout->click();
    EXPECT_EQ(m.document->KeyCell(1, 1), QStringLiteral("001(F99:W01)"));
    EXPECT_EQ(m.StatusText(1),
              QStringLiteral("Frames 150 of entry 1 was set to 99: the F count is 01 to 99"));

    // No new grid cell is chosen: the first placement has already moved on from key 1 to key 2,
    // and this one moves on to key 3.
    m.document->SelectEntry(2);
    m.btnLayout->click();
    EXPECT_EQ(m.document->KeyCell(1, 2), QStringLiteral("002(F01:W01)"));
    EXPECT_EQ(m.StatusText(1), QStringLiteral("Frames 0 of entry 2 was set to 1: the F count is 01 to 99"));

    // Clears the message of the previous clipping; otherwise the empty status below could not show
    // that 99 passed without one.
    m.ShowStatus(1, QString());
    m.document->SelectEntry(3);
    m.btnLayout->click();
    EXPECT_EQ(m.document->KeyCell(1, 3), QStringLiteral("003(F99:W01)"));
    EXPECT_TRUE(m.StatusText(1).isEmpty()) << "nothing clipped, nothing said";
}

TEST_F(MainWindowTest, WaitRewritesTheCurrentCell)
{
    CreateWindows();
    TfrmMain& m = Main();
    // Filled before the cell is selected, since the selection is what reads the entry number and
    // the wait out of the text.
    m.document->SetKeyCell(1, 2, QStringLiteral("012(F03:W01)"));
    SetGridCell(m.sGridRdat, 1, 1);
    EXPECT_EQ(m.document->SelectedEntry(), 12) << "selecting a key cell selects its entry";
    m.edtWct->setText(QStringLiteral("15"));
    // Setting up the cell may have marked the table edited. Resetting the mark here makes the
    // later check speak for ApplyWait alone.
    m.document->SetEdited(false);
    m.ApplyWait();
    // Only the W part is rewritten; the entry number 012 and F03 stay as they were.
    EXPECT_EQ(m.document->KeyCell(1, 2), QStringLiteral("012(F03:W15)"));
    EXPECT_TRUE(m.document->Edited());

    SetGridCell(m.sGridRdat, 1, 2);
    // Moving to an empty cell puts the wait field back to 01 instead of keeping the 15.
    EXPECT_EQ(m.edtWct->text(), QStringLiteral("01"));
    m.document->SetEdited(false);
    // With no step in the current cell there is nothing to rewrite, so the cell stays empty and
    // the table stays unedited.
    m.ApplyWait();
    EXPECT_TRUE(m.document->KeyCell(2, 2).isEmpty());
    EXPECT_FALSE(m.document->Edited());
}

TEST_F(MainWindowTest, KeypadButtonSelectsItsKey)
{
    CreateWindows();
    TfrmMain& m = Main();
    m.document->SetKeyCell(1, 12, QStringLiteral("005(F03:W09)"));
    // Index 11 is key 12, on grid row 11. The click goes to step 1 of that key, and the entry and
    // the wait are taken from its text "005(F03:W09)".
    m.BitBtn[11]->click();
    EXPECT_EQ(GridRow(m.sGridRdat), 11);
    EXPECT_EQ(GridColumn(m.sGridRdat), 1);
    EXPECT_EQ(m.document->SelectedEntry(), 5);
    EXPECT_EQ(m.edtWct->text(), QStringLiteral("09"));
}

TEST_F(MainWindowTest, PopupDeletesMarkTheTableEditedAndLeaveTheSelection)
{
    CreateWindows();
    TfrmMain& m = Main();
    for (int r = 1; r <= 70; ++r)
        for (int c = 1; c <= 8; ++c)
            m.document->SetKeyCell(c, r, QStringLiteral("001(F03:W01)"));
    // Row 4, column 3 is step 3 of key 5, the starting point of both deletes.
    SetGridCell(m.sGridRdat, 4, 3);
    // Clears the current step and those after it up to step 8, within key 5 alone, and without
    // asking first.
    m.ppLeftDelClick();
    EXPECT_FALSE(m.document->KeyCell(2, 5).isEmpty());
    EXPECT_TRUE(m.document->KeyCell(3, 5).isEmpty());
    EXPECT_TRUE(m.document->KeyCell(8, 5).isEmpty());
    EXPECT_TRUE(m.document->Edited());
    m.document->SetEdited(false);
    // This one asks, then clears whole rows from key 5 to key 70. Steps 1 and 2 of key 5 go as
    // well, although the selected cell is step 3.
    EXPECT_TRUE(AnswerNextModal(PressYes, [&] { m.ppUnderDelClick(); }));
    EXPECT_FALSE(m.document->KeyCell(8, 4).isEmpty());
    EXPECT_TRUE(m.document->KeyCell(1, 5).isEmpty());
    EXPECT_TRUE(m.document->KeyCell(1, 70).isEmpty());
    EXPECT_TRUE(m.document->Edited());
    EXPECT_EQ(GridRow(m.sGridRdat), 4);
}

TEST_F(MainWindowTest, LayoutFileHeadingsSetTheKeyCount)
{
    CreateWindows();
    // A heading without a layout part, or with one that holds no number, falls back to 70. T05 is
    // a readable count with no matching layout: the count becomes 5 while the selection shows T70.
    const struct
    {
        QByteArray heading;
        int remKey;
        const char* layout;
    } cases[] = {
        {"VQX Layout File : REM_T11", 11, "T11"},
        {"VQX Layout File", 70, "T70"},
        {"VQX Layout File : REM_Txx", 70, "T70"},
        {"VQX Layout File : REM_T05", 5, "T70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading.constData());
        // Filled anew each round, because reading the previous file emptied it and the check below
        // would otherwise prove nothing.
        Main().document->SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
        const QString path = TempPath("h.VQX");
        WriteBytes(path, c.heading + "\r\n");
        Main().ReadLayoutFile(path);
        EXPECT_EQ(appSettings.RemKey, c.remKey);
        EXPECT_EQ(Main().cmbRemKey->currentText(), QLatin1String(c.layout));
        EXPECT_TRUE(Main().document->KeyCell(1, 1).isEmpty()) << "a heading-only file empties the key table";
        EXPECT_EQ(Main().StatusText(1), path);
    }
}

TEST_F(MainWindowTest, FilesThatAreNotOursAreRefusedWithAWarning)
{
    CreateWindows();
    Main().document->SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
    const QString path = TempPath("junk.VQX");
    // The length is given because the data begins with a zero byte; without it the array would end
    // there and the file would be empty.
    WriteBytes(path, QByteArray("\x00\xff\x01junk", 7));
    QString warning;
    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            // Read while the box is still up, before the button is pressed.
            warning = box->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            PressYes(box);
        },
        [&] { Main().ReadLayoutFile(path); }));
    EXPECT_EQ(warning, QStringLiteral("V-QX-HV55 のレイアウトファイルでは有りません。"));
    // A refused file must leave the key table as it was.
    EXPECT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("001(F03:W01)"));

    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            warning = box->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            PressYes(box);
        },
        [&] { EXPECT_FALSE(Main().ReadTableFile(path)); }));
    EXPECT_EQ(warning, QStringLiteral("V-QX7のテーブルファイルでは有りません。"));

    // A file that can't be opened is reported in the status bar alone; no dialog answer is
    // registered for this call.
    EXPECT_FALSE(Main().ReadTableFile(TempPath("missing.Csv")));
    EXPECT_EQ(Main().StatusText(1), "Can't open ... " + TempPath("missing.Csv"));
}

TEST_F(MainWindowTest, SaveOpenAndNewEndToEnd)
{
    RememberTable(WriteTable("start.Csv", {{"A", "3", "①ⅰ～ 日本語"}, {"B", "4", "two"}}));
    CreateWindows();
    TfrmMain& m = Main();
    EXPECT_EQ(GridText(m.sGridTdat, 0, 1), QStringLiteral("①ⅰ～ 日本語"));
    SetGridCell(m.sGridRdat, 0, 1);
    m.document->SelectEntry(2);
    m.LayoutSet();
    m.document->SetRemKey(11);

    const QString saved = TempPath("Dat/mine.VQX");
    // The answer is queued before the handler runs, because the handler asks for the file name at
    // once.
    QueueFileDialogAnswer(saved);
    m.mmFileSaveClick();
    EXPECT_FALSE(m.document->Edited());
    // One chosen name saves a pair of files with the same base name: the key layout as .VQX and
    // the transmit table as .Csv. The settings remember the table file.
    EXPECT_EQ(appSettings.CsvFile, TempPath("Dat/mine.Csv"));
    EXPECT_TRUE(ReadAll(saved).startsWith("VQX Layout File : REM_T11\r\n[01],002(F04:W01),,,,,,,,\r\n"));
    EXPECT_TRUE(ReadAll(TempPath("Dat/mine.Csv")).contains("[001],A,3,①ⅰ～ 日本語,,Twc:001,"));

    // New, Yes then Yes: both tables empty.
    EXPECT_EQ(AnswerModals({PressYes, PressYes}, [&] { m.mmCleateClick(); }), 2);
    EXPECT_TRUE(m.document->KeyCell(1, 1).isEmpty());
    EXPECT_TRUE(GridText(m.sGridTdat, 0, 1).isEmpty());
    EXPECT_TRUE(appSettings.CsvFile.isEmpty());

    // Open brings both back.
    QueueFileDialogAnswer(TempPath("Dat/mine.Csv"));
    // Choosing the table file also loads the layout beside it: the key cell and the T11 count come
    // from mine.VQX.
    m.mmFileOpenClick();
    EXPECT_EQ(m.document->KeyCell(1, 1), QStringLiteral("002(F04:W01)"));
    EXPECT_EQ(GridText(m.sGridTdat, 0, 1), QStringLiteral("①ⅰ～ 日本語"));
    EXPECT_EQ(appSettings.RemKey, 11);
    EXPECT_EQ(m.cmbRemKey->currentText(), QStringLiteral("T11"));
    EXPECT_FALSE(m.document->Edited());

    // A cancelled dialog changes nothing.
    QueueFileDialogAnswer(std::nullopt);
    // An empty optional stands for a cancelled dialog, so the table file opened before stays the
    // current one.
    m.mmFileOpenClick();
    EXPECT_EQ(appSettings.CsvFile, TempPath("Dat/mine.Csv"));
}

TEST_F(MainWindowTest, SavingUnderACsvNameStillKeepsBothFiles)
{
    CreateWindows();
    Main().document->SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
    QueueFileDialogAnswer(TempPath("Dat/both.Csv"));
    Main().mmFileSaveClick();
    // Although a .Csv name was chosen, the layout goes to the .VQX beside it, so neither file
    // overwrites the other.
    EXPECT_TRUE(ReadAll(TempPath("Dat/both.VQX")).startsWith("VQX Layout File"));
    EXPECT_TRUE(ReadAll(TempPath("Dat/both.Csv")).startsWith("V-QX7 Table File"));
}

// Past 5000 lines the oldest go and the newest 5000 stay, whoever adds them: the device's lines,
// the lines a device operation writes, or both in turn.
TEST_F(MainWindowTest, ReceiveLogKeepsTheNewestFiveThousandLines)
{
    CreateWindows();
    const struct
    {
        const char* name;
        std::function<void(const QByteArray&)> add;
    } kinds[] = {
        {"lines from the device", [](const QByteArray& line) { DispatchReply(line); }},
        {"lines of a device operation",
         [this](const QByteArray& line) { Main().AppendRecvLog(QString::fromLatin1(line)); }},
        {"both in turn",
         [this](const QByteArray& line) {
             // Even numbers arrive as device replies and odd ones as operation lines, so both ways
             // into the log must share one order and one limit.
             if (line.toInt() % 2 == 0)
                 DispatchReply(line);
             else
                 Main().AppendRecvLog(QString::fromLatin1(line));
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Removes the lines of the previous kind, so each round counts its own 6000.
        Main().ClearRecvLog();
        // Writes 0 to 5999. Dropping the oldest 1000 leaves 1000 to 5999, which the first and last
        // blocks below confirm.
        for (int i = 0; i < 6000; ++i)
            kind.add(QByteArray::number(i));
        // Lines are collected and shown a little later; the flush brings them into the pane now,
        // so it can be examined right away.
        Main().FlushRecvLog();
        const QTextDocument* log = Main().memoRecv->document();
        // Each log line is one text block. Exactly 5000 also means that no empty block is left at
        // the start.
        EXPECT_EQ(log->blockCount(), 5000);
        EXPECT_EQ(log->firstBlock().text(), QStringLiteral("1000"));
        EXPECT_EQ(log->lastBlock().text(), QStringLiteral("5999"));
        EXPECT_EQ(Main().RecvLogLineCount(), 5000);
    }
}

TEST_F(MainWindowTest, ReceiveLogShowsLinesSoonAndClipsHugeOnes)
{
    CreateWindows();
    Main().ClearRecvLog();
    // Lines reach the pane without anyone asking, in order.
    DispatchReply("first");
    DispatchReply("second");
    // No flush here on purpose: the two lines have to appear by themselves while the event loop
    // runs.
    ASSERT_TRUE(WaitUntil([&] { return Main().memoRecv->document()->blockCount() == 2; }));
    EXPECT_EQ(Main().memoRecv->toPlainText(), QStringLiteral("first\nsecond"));
    // A frame of 8193 letters shows its start and how much was left out.
    DispatchReply(QByteArray(8193, 'x'));
    Main().FlushRecvLog();
    const QString last = Main().memoRecv->document()->lastBlock().text();
    // The first 1024 characters are kept, and 8193 - 1024 = 7169 are reported as left out.
    EXPECT_EQ(last, QString(1024, QLatin1Char('x')) + QStringLiteral(" ... (7169 more characters)"));
    EXPECT_EQ(Main().RecvLogLineCount(), 3);
}

TEST_F(MainWindowTest, LayoutSetRightAfterStartGoesToTheFirstKey)
{
    RememberTable(WriteTable("t.Csv", {{"A", "3", "one"}}));
    CreateWindows();
    // Neither a cell nor an entry is chosen first: start-up alone must leave step 1 of key 1 and
    // entry 1 selected.
    Main().LayoutSet();
    EXPECT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("001(F03:W01)"));
    EXPECT_EQ(GridRow(Main().sGridRdat), 1);
    EXPECT_TRUE(Main().document->Edited());
}

TEST_F(MainWindowTest, ClosingDuringTheStartSearchWaitsForIt)
{
    RememberPort(QStringLiteral("/no/such/port"));
    // A device that doesn't answer keeps the search busy long enough for the close to fall within
    // it.
    Sim().SetSilent(true);
    SetPortCandidatesForTesting(QStringList{SimLink()});
    // Registered before the windows exist, because the search begins during start-up and could
    // otherwise be missed.
    RunWhen([] { return SearchPortRunning(); }, [&] { Main().close(); });
    CreateWindows();
    ASSERT_TRUE(WaitUntil([&] { return !Main().isVisible(); }));
    EXPECT_FALSE(SearchPortRunning());
    EXPECT_FALSE(rs232c.portOpen);
    // A search cut short by closing finds nothing, so the remembered port name stays and is what
    // gets saved.
    EXPECT_EQ(rs232c.PortName, QStringLiteral("/no/such/port"));
    EXPECT_TRUE(ReadAll(TempPath("vqx-tool.ini")).contains("PortName=/no/such/port"));
}

TEST_F(MainWindowTest, ComMenuDuringTheStartSearchIsRefusedAndTheSearchGoesOn)
{
    // The search first meets a silent port (a one-second probe) and then the device.
    DeviceSimulator::Options quiet;
    quiet.linkPath = TempPath(QStringLiteral("dev-quiet"));
    DeviceSimulator silent(quiet);
    ASSERT_TRUE(silent.Start()) << qPrintable(silent.ErrorString());
    silent.SetSilent(true);
    // The silent port comes first, so the search is still running when the menu is used and yet
    // ends successfully.
    SetPortCandidatesForTesting(QStringList{silent.LinkPath(), SimLink()});
    // dialogShown and menuDone live as long as the test's event loops that run these actions.
    auto dialogShown = std::make_shared<bool>(false);
    auto menuDone = std::make_shared<bool>(false);
    // The menu is called from within the event loop as soon as the search is seen running.
    RunWhen([] { return SearchPortRunning(); },
            [this, dialogShown, menuDone] {
                // Ends a dialog that should not have appeared; fires in any case once the menu
                // handler has returned, so nothing is left waiting for a later test.
                RunWhen([menuDone] { return *menuDone || (frmCom && frmCom->isVisible()); },
                        [dialogShown] {
                            if (frmCom && frmCom->isVisible()) {
                                *dialogShown = true;
                                // If the dialog did open, the menu call would wait inside it.
                                // Rejecting it lets the test end with a failed check instead of
                                // hanging.
                                frmCom->reject();
                            }
                        });
                Main().mmFileComClick();
                *menuDone = true;
            });
    CreateWindows();
    ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }, 8000));
    ASSERT_TRUE(WaitUntil([&] { return *menuDone; }));
    // Gives the inner action a last chance to run, so dialogShown is final when it is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(*dialogShown);
    EXPECT_TRUE(Main().StatusText(1).contains(QStringLiteral("port search"))) << qPrintable(Main().StatusText(1));
    EXPECT_EQ(rs232c.PortName, SimLink());
    ASSERT_TRUE(Sim().WaitForLines(2, 3000));
    // Exactly one probe and one greeting: the refused menu neither restarted the search nor sent
    // anything of its own.
    EXPECT_EQ(Sim().ReceivedLines(), (QList<QByteArray>{"V", "Ver"}));
}

TEST_F(MainWindowTest, RendersToPng)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    // Without the variable the test is skipped, so an ordinary run writes no picture.
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR not set";
    RememberTable(WriteTable("screen.Csv", {{"A", "3", "テレビ 電源"}, {"B", "3", "エアコン ①"}, {"C", "5", "照明"}}));
    CreateWindows();
    SetGridCell(Main().sGridRdat, 0, 1);
    Main().document->SelectEntry(1);
    Main().LayoutSet();
    // The first call moved on to key 2 and entry 2, so this one fills a second key for the
    // picture.
    Main().LayoutSet();
    Main().AppendRecvLog(QStringLiteral("V-QX-HV55 Ver.1.00"));
    // Without this the log line could still be waiting and be absent from the picture.
    Main().FlushRecvLog();
    QDir().mkpath(folder);
    EXPECT_TRUE(Main().grab().save(folder + "/main-window.png"));
}

TEST_F(MainWindowTest, ComDialogSavesOnEveryCloseAndGreetsAnOpenPort)
{
    SetPortCandidatesForTesting(QStringList{SimLink()});
    CreateWindows();
    // The start-up search has to be over first, since the menu is refused while a search runs.
    ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
    // Builds a dialog answer that doesn't click at once: it waits until the dialog's own search
    // has finished and then clicks the given button, so the port found is already known at
    // closing.
    const auto closeAfterSearch = [](QPushButton* TfrmCom::*button) {
        return [button](QDialog*) {
            RunWhen([] { return frmCom->tag == 1 && !SearchPortRunning(); }, [button] { (frmCom->*button)->click(); });
        };
    };

    // Cancel after the dialog's own search: the found port is saved, the port stays closed.
    EXPECT_TRUE(AnswerNextModal(closeAfterSearch(&TfrmCom::btnEsc), [&] { Main().mmFileComClick(); }));
    // The port was open before the dialog came up, so this shows that Cancel leaves it closed.
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_TRUE(ReadAll(TempPath("vqx-tool.ini")).contains("PortName=" + SimLink()));

    // OK opens the port, and the device is greeted with "Version".
    Sim().ClearReceived();
    EXPECT_TRUE(AnswerNextModal(closeAfterSearch(&TfrmCom::btnOk), [&] { Main().mmFileComClick(); }));
    EXPECT_TRUE(rs232c.portOpen);
    // The dialog's search talks to the device before the greeting does, hence two lines, with the
    // greeting as the last.
    ASSERT_TRUE(Sim().WaitForLines(2, 3000));
    EXPECT_EQ(Sim().ReceivedLines().last(), QByteArray("Version"));
}
