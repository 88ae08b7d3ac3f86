// The keyboard and the screen reader: questions whose Yes loses work (quit unsaved, delete keys,
// delete a remote, a terminal command that erases the device's memory) keep everything on Enter,
// Space and Escape; the grids let Tab go on to the next control and name their rows and columns;
// every control that shows a value has a name that says what it is.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>

#include "config/Rs232c.h"
#include "device/DeviceOperation.h"
#include "device/ErasingCommands.h"
#include "editor/TableDocument.h"
#include "gui/GuiSignalView.h"
#include "gui/R_Main.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/R_Setup.h"
#include "gui/TableModels.h"
#include "sim/SimDevice.h"
#include "sim/SimSetup.h"
#include "support/GridCells.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr char kRemoteA[] = "1A2B-3C4D";
constexpr char kDeviceId[] = "5A3C-0E71";
constexpr int kWireWaitMs = 20000;

using Col = TfrmSetup::Column;

// One key as the keyboard sends it.
struct Key
{
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};

const Key kReturn{"Return", Qt::Key_Return, Qt::NoModifier, "\r"};
const Key kKeypadEnter{"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r"};
const Key kSpace{"Space", Qt::Key_Space, Qt::NoModifier, " "};
const Key kEscape{"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"};
const Key kTab{"Tab", Qt::Key_Tab, Qt::NoModifier, "\t"};
const Key kBacktab{"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, ""};
const Key kRight{"Right", Qt::Key_Right, Qt::NoModifier, ""};
const Key kDown{"Down", Qt::Key_Down, Qt::NoModifier, ""};

// Presses and releases key on the widget that has the focus in window (Space clicks on release).
void PressKey(QWidget* window, const Key& key)
{
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    const QString text = QString::fromLatin1(key.text);
    QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key.key, key.modifiers, text);
    QApplication::sendEvent(target, &release);
}

QString FocusName(const QWidget* window)
{
    return window->focusWidget() ? window->focusWidget()->objectName() : QStringLiteral("<none>");
}

// What a screen reader reads of widget.
QString AccessibleText(QWidget* widget, QAccessible::Text what)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(what) : QStringLiteral("<no interface>");
}

// What a screen reader calls widget: the text of the label that labels it, or else its name.
QString SpokenName(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return QStringLiteral("<no interface>");
    QStringList labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    return labels.isEmpty() ? iface->text(QAccessible::Name) : labels.join(u' ');
}

// What the message box showed when a question came up, and how the keyboard answered it.
struct SeenQuestion
{
    QString caption;
    QString text;
    QString focused;
    QString yesCaption;
    QString noCaption;
};

// An answer that records the shown message box and then presses keys on its focused button.
std::function<void(QDialog*)> AnswerWithKeys(SeenQuestion& seen, const std::vector<Key>& keys)
{
    return [&seen, keys](QDialog* dialog) {
        auto* box = qobject_cast<TfrmMsgBox*>(dialog);
        ASSERT_NE(box, nullptr) << "not the message box: " << qPrintable(dialog->objectName());
        seen = {box->windowTitle(), box->lblMsg->text(), FocusName(box), box->btnYes->text(),
                box->btnNo->text()};
        for (const Key& key : keys)
            PressKey(box, key);
    };
}

void PressYes(QDialog* box)
{
    EXPECT_TRUE(PressButton(box, QStringLiteral("btnYes")));
}

} // namespace

// ---- The message box on its own ----

TEST(SafeAnswers, QuestionStartingOnNoAnswersNoToEveryKey)
{
    using First = TfrmMsgBox::FirstButton;
    struct Case
    {
        const char* name;
        First first;
        std::vector<Key> keys;
        const char* focused;
        int expected;
    };
    // A question starting on Yes follows one starting on No and the other way round, so a default
    // left over from the previous question would show.
    const Case cases[] = {
        {"No first, Return", First::No, {kReturn}, "btnNo", 2},
        {"Yes first, Return", First::Yes, {kReturn}, "btnYes", 1},
        {"No first, keypad Enter", First::No, {kKeypadEnter}, "btnNo", 2},
        {"No first, Space", First::No, {kSpace}, "btnNo", 2},
        {"No first, Escape", First::No, {kEscape}, "btnNo", 2},
        {"Yes first, Escape", First::Yes, {kEscape}, "btnYes", 2},
        // Yes stays one key away for whoever means it.
        {"No first, Tab to Yes, Return", First::No, {kTab, kReturn}, "btnNo", 1},
        {"Yes first, keypad Enter", First::Yes, {kKeypadEnter}, "btnYes", 1},
    };
    TfrmMsgBox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Prepare(TfrmMsgBox::kQuestion, QStringLiteral("Warning"), QStringLiteral("text"), c.first);
        SeenQuestion seen;
        int result = -1;
        EXPECT_TRUE(AnswerNextModal(AnswerWithKeys(seen, c.keys), [&] { result = box.exec(); }));
        EXPECT_EQ(result, c.expected);
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(seen.focused, QLatin1String(c.focused));
        EXPECT_EQ(seen.yesCaption, QStringLiteral("Yes"));
        EXPECT_EQ(seen.noCaption, QStringLiteral("No"));
    }
    // A report after a question starting on No: its one button OK has the focus and takes Return.
    box.Prepare(TfrmMsgBox::kQuestion, QStringLiteral("Warning"), QStringLiteral("text"), First::No);
    EXPECT_TRUE(AnswerNextModal([&](QDialog*) { PressKey(&box, kEscape); }, [&] { box.exec(); }));
    box.Prepare(TfrmMsgBox::kReport, QStringLiteral("Warning"), QStringLiteral("text"), First::No);
    SeenQuestion seen;
    int result = -1;
    EXPECT_TRUE(AnswerNextModal(AnswerWithKeys(seen, {kReturn}), [&] { result = box.exec(); }));
    EXPECT_EQ(seen.focused, QStringLiteral("btnYes"));
    EXPECT_EQ(result, 1);
}

// ---- The tool's windows against the simulated device ----

namespace {

// The main window, the remote setup window and its pop-up panel over a temporary program folder,
// with the simulated device (its own protocol and its remote setup side) on the port.
class KeyboardSafetyTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        setup_ = std::make_unique<SimSetup>();
        setup_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
    }

    void CreateWindows()
    {
        CreateToolWindows(QLatin1String(kHv55Title));
        frmSetup = new TfrmSetup(frmMain);
        frmPopupMenu = new TfrmPopupMenu(frmMain);
        frmSetup->playSound = [](const QString&) {};
        frmMain->playSound = [](const QString&) {};
        frmMain->show();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(Sim().WaitForLines(2, 5000)); // the search's "V" and the greeting "Ver"
        ASSERT_TRUE(WaitUntil([&] { return Main().memoRecv->toPlainText().contains("V-QX-HV55"); }));
        Sim().ClearReceived();
    }

    TfrmMain& Main() { return *frmMain; }
    TfrmSetup& Win() { return *frmSetup; }
    SimSetup& Remotes() { return *setup_; }
    QList<QByteArray> Wire() { return Sim().ReceivedLines(); }

    bool InSetupMode(const std::function<void()>& body)
    {
        return InRemoteSetup([] { return frmSetup->lblMyDevID->text().contains(kDeviceId); }, body);
    }

    void EnterServiceMode()
    {
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(4, 4), Main().sBar->mapToGlobal(QPointF(4, 4)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Main().sBar, &click);
        ASSERT_TRUE(Main().serviceMode);
    }

    // Tab and Shift+Tab from grid (focused, at a cell) go to another control and leave the current
    // cell; the arrow keys move the current cell and keep the focus.
    void ExpectTabLeavesAndArrowsMove(QWidget* window, QTableView* grid, int row, int column)
    {
        SCOPED_TRACE(grid->objectName().toStdString());
        for (const Key& key : {kTab, kBacktab}) {
            SCOPED_TRACE(key.name);
            SetGridCell(grid, row, column);
            grid->setFocus();
            ASSERT_EQ(window->focusWidget(), grid);
            PressKey(window, key);
            EXPECT_NE(window->focusWidget(), grid) << "the focus stayed in the grid";
            EXPECT_EQ(GridRow(grid), row);
            EXPECT_EQ(GridColumn(grid), column);
        }
        SetGridCell(grid, row, column);
        grid->setFocus();
        PressKey(window, kRight);
        EXPECT_EQ(GridColumn(grid), column + 1);
        PressKey(window, kDown);
        EXPECT_EQ(GridRow(grid), row + 1);
        EXPECT_EQ(window->focusWidget(), grid);
    }

    SimDevice device_;
    std::unique_ptr<SimSetup> setup_;
};

} // namespace

TEST_F(KeyboardSafetyTest, QuitWithUnsavedEditsStaysOpenOnEnterSpaceAndEscape)
{
    CreateWindows();
    for (const Key& key : {kReturn, kKeypadEnter, kSpace, kEscape}) {
        SCOPED_TRACE(key.name);
        Main().document->SetEdited(true);
        SeenQuestion seen;
        EXPECT_TRUE(AnswerNextModal(AnswerWithKeys(seen, {key}), [&] { Main().mmFileQuit->trigger(); }));
        EXPECT_EQ(seen.caption, QStringLiteral("Warning"));
        EXPECT_EQ(seen.text, QString::fromUtf8("編集内容が保存されていません\n保存せずに終了しますか？"));
        EXPECT_EQ(seen.focused, QStringLiteral("btnNo"));
        EXPECT_TRUE(Main().isVisible());
        EXPECT_TRUE(Main().document->Edited()) << "the edits are still there to be saved";
        EXPECT_TRUE(rs232c.portOpen);
    }
    // Yes, chosen on purpose, still quits.
    EXPECT_TRUE(AnswerNextModal(PressYes, [&] { Main().mmFileQuit->trigger(); }));
    EXPECT_FALSE(Main().isVisible());
}

TEST_F(KeyboardSafetyTest, DeletingFromAKeyDownKeepsTheKeysOnEnterSpaceAndEscape)
{
    CreateWindows();
    Main().document->SetKeyCell(1, 3, QStringLiteral("001(F01:W01)"));
    Main().document->SetEdited(false);
    SetGridCell(Main().sGridRdat, 1, 1); // key 2
    const TableDocument::KeyState before = Main().document->CurrentKeyState();
    for (const Key& key : {kReturn, kKeypadEnter, kSpace, kEscape}) {
        SCOPED_TRACE(key.name);
        SeenQuestion seen;
        EXPECT_TRUE(AnswerNextModal(AnswerWithKeys(seen, {key}), [&] { Main().ppUnderDel->trigger(); }));
        EXPECT_EQ(seen.focused, QStringLiteral("btnNo"));
        EXPECT_TRUE(seen.text.startsWith(QString::fromUtf8("キー 02 から 70 まで"))) << qPrintable(seen.text);
        EXPECT_EQ(Main().document->CurrentKeyState(), before);
        EXPECT_FALSE(Main().document->Edited());
    }
    // Tab to Yes and Return: deleted.
    SeenQuestion seen;
    EXPECT_TRUE(
        AnswerNextModal(AnswerWithKeys(seen, {kTab, kReturn}), [&] { Main().ppUnderDel->trigger(); }));
    EXPECT_TRUE(Main().document->KeyCell(1, 3).isEmpty());
    EXPECT_TRUE(Main().document->Edited());
}

TEST_F(KeyboardSafetyTest, DeletingARemoteSendsNothingOnEnterSpaceAndEscape)
{
    CreateWindows();
    Remotes().SetSlot(11, SimSetup::Slot{kRemoteA, 5, true});
    ASSERT_TRUE(InSetupMode([&] {
        ASSERT_TRUE(WaitUntil([&] { return Win().Cell(Col::kColDeviceId, 12) == QLatin1String(kRemoteA); }));
        Sim().ClearReceived();
        for (const Key& key : {kReturn, kKeypadEnter, kSpace, kEscape}) {
            SCOPED_TRACE(key.name);
            Win().SelectCell(Col::kColDeviceId, 12);
            SeenQuestion seen;
            const std::vector<std::function<void(QDialog*)>> answers = {
                OutsideHandOver([](QDialog*) {
                    frmPopupMenu->rbDelete->click();
                    frmPopupMenu->btnDevID->click();
                }),
                OutsideHandOver(AnswerWithKeys(seen, {key})),
            };
            EXPECT_EQ(AnswerModals(answers, [&] { RightClick(Win().sGrid->viewport()); }), 2);
            EXPECT_EQ(seen.text, QString::fromUtf8("Rno:12 DevID:1A2B-3C4D を削除します。"));
            EXPECT_EQ(seen.focused, QStringLiteral("btnNo"));
            EXPECT_EQ(Win().Cell(Col::kColDeviceId, 12), QLatin1String(kRemoteA));
        }
    }));
    // Leaving the mode is the first thing the device hears after the questions.
    ASSERT_TRUE(Sim().WaitForLines(1, kWireWaitMs));
    EXPECT_EQ(Wire(), QList<QByteArray>{"Setup:EXIT"});
    ASSERT_TRUE(Remotes().SlotAt(11).has_value());
    EXPECT_EQ(Remotes().SlotAt(11)->remoteId, QByteArray(kRemoteA));
}

TEST_F(KeyboardSafetyTest, ErasingPresetsAskAndGoOutOnlyOnYes)
{
    CreateWindows();
    ASSERT_NO_FATAL_FAILURE(EnterServiceMode());
    Sim().ClearReceived();
    QList<QByteArray> presets;
    int asked = 0;
    for (int i = 0; i < Main().cmbSendText->count(); ++i) {
        const QString preset = Main().cmbSendText->itemText(i);
        SCOPED_TRACE(preset.toStdString());
        presets << preset.toLatin1();
        Main().cmbSendText->setCurrentIndex(i);
        const auto sendWithEnter = [&] {
            Main().btnSendText->setFocus();
            PressKey(&Main(), kReturn);
        };
        if (!ErasesDeviceMemory(preset)) {
            EXPECT_FALSE(AnswerNextModal(PressYes, sendWithEnter)) << "a harmless preset goes out unasked";
            continue;
        }
        ++asked;
        for (const Key& key : {kReturn, kSpace, kEscape}) {
            SCOPED_TRACE(key.name);
            SeenQuestion seen;
            EXPECT_TRUE(AnswerNextModal(AnswerWithKeys(seen, {key}), sendWithEnter));
            EXPECT_EQ(seen.caption, QString::fromUtf8(kConfirmCaption));
            EXPECT_EQ(seen.text, ErasingCommandQuestion(preset));
            EXPECT_EQ(seen.focused, QStringLiteral("btnNo"));
        }
        EXPECT_TRUE(AnswerNextModal(PressYes, sendWithEnter));
    }
    EXPECT_EQ(asked, 4) << "RFini and the three EEPerase presets";
    // Each preset once, in order: the ones answered No never reached the device.
    ASSERT_TRUE(Sim().WaitForLines(static_cast<int>(presets.size()), kWireWaitMs));
    EXPECT_EQ(Wire(), presets);
}

// ---- Names and the grids ----

TEST_F(KeyboardSafetyTest, ControlsShowingAValueHaveNames)
{
    CreateWindows();
    struct Case
    {
        QWidget* widget;
        const char* name;
    };
    const Case named[] = {
        {Main().sGridTdat, "Transmit table"},
        {Main().sGridRdat, "Key table"},
        {Main().cmbSendText, "Command to send"},
        {Main().cmbRemKey, "Key layout"},
        {Main().edtWct, "Wait count (x 100 ms)"},
        {Main().memoRecv, "Receive log"},
        {Main().BitBtn[0], "Key 1"},
        {Main().BitBtn[11], "Key 12"},
        {Main().BitBtn[69], "Key 70"},
        {Main().pnlSignal->sGridSignalPairs, "Signal pairs"},
        {Win().sGrid, "Device ID list"},
        {Win().cmbRFch, "RF channel"},
        {Win().edtPID, "PID value"},
    };
    for (const Case& c : named) {
        EXPECT_EQ(SpokenName(c.widget), QString::fromUtf8(c.name)) << qPrintable(c.widget->objectName());
        EXPECT_EQ(c.widget->accessibleName(), QString::fromUtf8(c.name))
            << "for the other platforms' readers";
    }
    // The edit field of the send box, which has the focus while typing, says the same.
    EXPECT_EQ(SpokenName(Main().cmbSendText->lineEdit()), QStringLiteral("Command to send"));
    // Buttons with a caption are called by it.
    const std::pair<QAbstractButton*, const char*> captioned[] = {
        {Main().btnTableWrite, "登録"},     {Main().btnTableRead, "読込"},
        {Main().btnLayout, "Layout Set"},   {Main().btnRdatTest, "発射テスト"},
        {Main().btnTdatTest, "発射テスト"}, {Main().btnSendText, "Send"},
        {Win().btnCloseRF, "Close"},
    };
    for (const auto& [button, caption] : captioned) {
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));
        EXPECT_EQ(SpokenName(button), QString::fromUtf8(caption));
    }
    // Every control the Tab key reaches in either window says what it is, not what it holds.
    static const QRegularExpression numberOnly(QStringLiteral("^[0-9 .:-]*$"));
    for (QWidget* window : {static_cast<QWidget*>(&Main()), static_cast<QWidget*>(&Win())}) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || w->window() != window)
                continue;
            const QString name = SpokenName(w);
            SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
            EXPECT_FALSE(numberOnly.match(name).hasMatch()) << "name: " << qPrintable(name);
            const QAccessible::Role role = QAccessible::queryAccessibleInterface(w)->role();
            if (role == QAccessible::ComboBox || role == QAccessible::EditableText) {
                EXPECT_NE(name, AccessibleText(w, QAccessible::Value)) << "named by its value";
            }
        }
    }
}

TEST_F(KeyboardSafetyTest, GridsNameTheirRowsAndColumns)
{
    CreateWindows();
    struct Case
    {
        QTableView* grid;
        int row;
        int column;
        const char* rowName;
        const char* columnName;
    };
    const Case cases[] = {
        {Main().sGridRdat, 11, 3, "Key 12", "R03(Fct:Wct)"},
        {Main().sGridRdat, 0, 0, "Key 1", "KNo."},
        {Main().sGridRdat, 69, 8, "Key 70", "R08(Fct:Wct)"},
        {Main().sGridTdat, 4, TransmitTableModel::kComments, "Entry 5", "Comments"},
        {Main().sGridTdat, 199, TransmitTableModel::kFrames, "Entry 200", "Frames"},
        {Win().sGrid, 9, Col::kColComments, "Remote 10", "Comments"},
        {Win().sGrid, 0, Col::kColDeviceId, "Remote 1", "Device ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.grid->objectName().toStdString() << " " << c.row << "," << c.column);
        QAbstractItemModel* model = c.grid->model();
        EXPECT_EQ(model->headerData(c.row, Qt::Vertical, Qt::DisplayRole).toString(),
                  QLatin1String(c.rowName));
        EXPECT_EQ(model->headerData(c.column, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QLatin1String(c.columnName));
        // As the screen reader asks for them.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.grid);
        ASSERT_NE(iface, nullptr);
        QAccessibleTableInterface* table = iface->tableInterface();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->rowDescription(c.row), QLatin1String(c.rowName));
        EXPECT_EQ(table->columnDescription(c.column), QLatin1String(c.columnName));
    }
    // Past the last row there is no heading.
    EXPECT_FALSE(Main().sGridRdat->model()->headerData(70, Qt::Vertical).isValid());
    EXPECT_FALSE(Main().sGridTdat->model()->headerData(200, Qt::Vertical).isValid());
}

TEST_F(KeyboardSafetyTest, TabLeavesTheGridsAndArrowsMoveInThem)
{
    CreateWindows();
    Main().activateWindow();
    ExpectTabLeavesAndArrowsMove(&Main(), Main().sGridRdat, 4, 2);
    ExpectTabLeavesAndArrowsMove(&Main(), Main().sGridTdat, 4, TransmitTableModel::kComments);
    EXPECT_FALSE(Main().pnlSignal->sGridSignalPairs->tabKeyNavigation());
    ASSERT_TRUE(
        InSetupMode([&] { ExpectTabLeavesAndArrowsMove(&Win(), Win().sGrid, 4, Col::kColCondition); }));
}
