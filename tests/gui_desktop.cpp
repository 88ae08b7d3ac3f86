// The main window as a desktop user meets it: the usual keyboard shortcuts reach the menu items
// (through key presses, with the items' handlers running), the window carries the tool's icon,
// the buttons say what they do, and Help -> About names the versions, the licence and Qt.

#include <algorithm>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include "config/Version.h"
#include "editor/TableDocument.h"
#include "editor/TransmitTable.h"
#include "gui/Contrast.h"
#include "gui/FocusOutline.h"
#include "gui/GuiFileDialog.h"
#include "gui/R_Main.h"
#include "gui/TopBar.h"
#include "support/GridCells.h"
#include "support/ModalAnswerer.h"
#include "support/ToolWindows.h"

namespace {

class DesktopTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        StayOffline();
        CreateToolWindows(QStringLiteral("VESKAL V-QX-HV55 Tool"));
        frmMain->show();
        // The start-up work the window queues when it first shows.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        frmMain->activateWindow();
        QApplication::setActiveWindow(frmMain);
        ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == frmMain; }));
        frmMain->sGridRdat->setFocus();
    }

    TfrmMain& Main() { return *frmMain; }

    // A key press with Ctrl to the widget that has the focus, as the keyboard sends it.
    static void PressCtrl(Qt::Key key)
    {
        // The window manager gives the window back its activation once a box has closed.
        QApplication::setActiveWindow(frmMain);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frmMain;
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(target, &press);
    }
};

} // namespace

TEST_F(DesktopTest, CtrlKeysReachTheirMenuItems)
{
    // An edit, undone and redone from the keyboard.
    TransmitTableData table;
    table.cells[2].Carry = QStringLiteral("A");
    table.cells[2].Frames = QStringLiteral("2");
    Main().document->SetTransmitTable(table);
    SetGridCell(Main().sGridRdat, 0, 0);
    Main().document->SetEdited(false);
    const TableDocument::KeyState before = Main().document->CurrentKeyState();
    Main().document->SelectEntry(3);
    Main().btnLayout->click();
    ASSERT_NE(Main().document->CurrentKeyState(), before);
    const TableDocument::KeyState after = Main().document->CurrentKeyState();
    PressCtrl(Qt::Key_Z);
    EXPECT_EQ(Main().document->CurrentKeyState(), before) << "Ctrl+Z undoes";
    PressCtrl(Qt::Key_Y);
    EXPECT_EQ(Main().document->CurrentKeyState(), after) << "Ctrl+Y redoes";

    // Ctrl+S saves under the name chosen in the dialog.
    const QString path = TempPath("Dat/keys.Csv");
    QueueFileDialogAnswer(path);
    PressCtrl(Qt::Key_S);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(Main().document->Edited());

    // Ctrl+N asks before it discards; No keeps the table.
    EXPECT_TRUE(AnswerNextModal([](QDialog* box) { PressButton(box, QStringLiteral("btnNo")); },
                                [] { PressCtrl(Qt::Key_N); }));
    EXPECT_EQ(Main().document->CurrentKeyState(), after);

    // Ctrl+O opens the chosen file.
    SetGridCell(Main().sGridRdat, 4, 0);
    Main().document->SelectEntry(3);
    Main().btnLayout->click(); // edited again: Open asks first
    ASSERT_TRUE(Main().document->Edited());
    int asked = AnswerModals({[](QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }}, [&] {
        QueueFileDialogAnswer(path);
        PressCtrl(Qt::Key_O);
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Main().document->CurrentKeyState(), after);
    EXPECT_FALSE(Main().document->Edited());

    // Ctrl+Q closes the window.
    PressCtrl(Qt::Key_Q);
    EXPECT_TRUE(WaitUntil([&] { return !Main().isVisible(); }));
}

// A table file named on the command line opens at start with its layout file, as Open does; one
// that cannot be opened is reported in the status bar and leaves the file used last remembered.
class StartFileTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        StayOffline();
    }
};

TEST_F(StartFileTest, OpensAtStartAndAFailureKeepsTheFileUsedLast)
{
    QDir().mkpath(TempPath("Dat"));
    const QString samples = QStringLiteral(VQX_TEST_DATA "/../../docs/samples/");
    const QString named = TempPath("Dat/named.Csv");
    const QString last = TempPath("Dat/last.Csv");
    ASSERT_TRUE(QFile::copy(samples + QStringLiteral("living-room.Csv"), named));
    ASSERT_TRUE(QFile::copy(samples + QStringLiteral("living-room.VQX"), TempPath("Dat/named.VQX")));
    ASSERT_TRUE(QFile::copy(samples + QStringLiteral("living-room.Csv"), last));
    ASSERT_TRUE(RememberSetting(QStringLiteral("FILE"), QStringLiteral("CsvFile_"), last));

    struct Case
    {
        QString start;
        QString expectedFile;
        bool missing;
    };
    const Case cases[] = {{named, named, false}, {TempPath("Dat/missing.Csv"), last, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.toStdString());
        CreateToolWindows(QStringLiteral("VESKAL V-QX-HV55 Tool"));
        frmMain->SetStartFile(c.start);
        frmMain->show();
        // The start-up work the window queues when it first shows.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(frmMain->document->TableFile(), c.expectedFile);
        if (c.missing) {
            EXPECT_TRUE(frmMain->StatusText(1).endsWith(c.start)) << frmMain->StatusText(1).toStdString();
        } else {
            EXPECT_EQ(frmMain->document->Cells(1).Comments, QStringLiteral("テレビ 電源"));
            EXPECT_EQ(frmMain->document->KeyCell(2, 4), QStringLiteral("006(F05:W05)")) << "the layout file came along";
        }
        DestroyToolWindows();
    }
}

TEST_F(DesktopTest, WindowIconAndTooltips)
{
    const QIcon icon = Main().windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256})
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
    // Every button of the top bar says what it does.
    for (QPushButton* button : Main().topBar->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&Main())) {
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        }
    }
}

TEST_F(DesktopTest, HelpAboutNamesTheVersionsTheLicenceAndQt)
{
    QStringList menus;
    for (QAction* action : Main().menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus.last(), QStringLiteral("ヘルプ (&Help)"));
    QString text;
    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            text = static_cast<QMessageBox*>(box)->text();
            box->accept();
        },
        [&] { Main().mmAbout->trigger(); }));
    EXPECT_TRUE(text.startsWith(QStringLiteral("VESKAL V-QX-HV55 Tool"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(PackageVersion()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("20211120+r")));
    EXPECT_TRUE(text.contains(QStringLiteral("MIT")));
    EXPECT_TRUE(text.contains(QLatin1String(qVersion())));
}

// The outline's colour stands out at least 3:1 against light and dark windows alike.
TEST(FocusOutlineColour, StandsOutAgainstTheWindow)
{
    for (const QColor& background : {QColor(Qt::white), QColor(0xef, 0xef, 0xef), QColor(0x4a, 0x55, 0x62),
                                     QColor(0x20, 0x20, 0x20), QColor(Qt::black), QColor(0x80, 0x80, 0x80)}) {
        SCOPED_TRACE(background.name().toStdString());
        EXPECT_GE(ContrastRatio(FocusOutlineColour(background), background), 3.0);
    }
}

// The control with the focus is outlined, wherever the focus goes by Tab, and the outline is drawn
// just outside it in the colour that stands out against the window.
TEST_F(DesktopTest, TheFocusedControlIsOutlinedClearly)
{
    ASSERT_NE(Main().focusOutline, nullptr);
    const struct
    {
        const char* name;
        QWidget* control;
    } cases[] = {
        {"a button of the top bar", Main().btnTableWrite},
        {"the Wait field", Main().edtWct},
        {"the transmit grid", Main().sGridTdat},
        {"the key grid", Main().sGridRdat},
        {"the read back button", Main().btnTableRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitUntil([&] { return Main().focusOutline->Outlined() == c.control; }));
        QWidget* frame = Main().focusOutline->Frame();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        const QRect control(c.control->mapTo(&Main(), QPoint(0, 0)), c.control->size());
        EXPECT_TRUE(frame->geometry().contains(control)) << "around the control";
        EXPECT_FALSE(control.contains(frame->geometry())) << "outside it";
        // What the window shows: the line's pixels are the outline colour.
        const QImage shown = Main().grab().toImage();
        const QColor expected = FocusOutlineColour(Main().palette().color(Main().backgroundRole()));
        const QPoint corner = frame->geometry().topLeft() + QPoint(0, frame->height() / 2);
        EXPECT_EQ(shown.pixelColor(corner * shown.devicePixelRatio()).rgb(), expected.rgb());
    }
    // A menu takes the outline away.
    Main().menuBar()->setFocus();
    EXPECT_TRUE(WaitUntil([&] { return Main().focusOutline->Outlined() == nullptr; }));
    EXPECT_FALSE(Main().focusOutline->Frame()->isVisible());
}

// Tab from the first button walks the main window's controls in reading order (the top bar left to
// right, then the panels) and reaches every button of the top bar, both grids and the keypad;
// Shift+Tab walks the same way back.
TEST_F(DesktopTest, TabWalksEveryControlInReadingOrder)
{
    TfrmMain& main = Main();
    const auto walk = [&](Qt::KeyboardModifiers modifiers) {
        QList<QWidget*> visited;
        for (int i = 0; i < 200; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QKeyEvent tab(QEvent::KeyPress, modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
            QApplication::sendEvent(focused, &tab);
            QWidget* now = QApplication::focusWidget();
            if (now == main.btnTableWrite)
                break;
            if (!visited.contains(now))
                visited << now;
        }
        return visited;
    };
    main.btnTableWrite->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> forward = walk(Qt::NoModifier);
    const QList<QWidget*> topBar = {main.btnLayout, main.btnWait, main.edtWct, main.btnRdatTest, main.btnTableRead};
    qsizetype last = -1;
    for (QWidget* control : topBar) {
        const qsizetype at = forward.indexOf(control);
        EXPECT_GT(at, last) << control->objectName().toStdString() << " in reading order";
        last = at;
    }
    for (QWidget* control : {static_cast<QWidget*>(main.sGridTdat), static_cast<QWidget*>(main.sGridRdat),
                             static_cast<QWidget*>(main.BitBtn[0]), static_cast<QWidget*>(main.cmbRemKey)}) {
        EXPECT_GT(forward.indexOf(control), forward.indexOf(main.btnTableRead))
            << control->objectName().toStdString() << " after the top bar";
    }
    main.btnTableWrite->setFocus(Qt::TabFocusReason);
    QList<QWidget*> backward = walk(Qt::ShiftModifier);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward) << "Shift+Tab walks the same controls back";
}
