/*
 * Builds the window around one table document, keeps its controls in step and runs start-up and
 * closing. The constructor makes the document, then the panels that show it, loads the settings
 * and only then connects the document's signals, which then update title, settings and enabled
 * controls. The first show queues the start-up work: the table file is read, then the port is
 * searched and opened. Undo, Redo, Delete, Layout Set and Wait are refused while the document is
 * busy. Closing ends a running search or device operation, then asks about unsaved edits, saves
 * and closes the port.
 */
#include "gui/R_Main.h"


#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "config/DeviceModel.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "config/WindowTitle.h"
#include "gui/AboutBox.h"
#include "gui/FocusOutline.h"
#include "gui/GuiSignalView.h"
#include "gui/GuiSound.h"
#include "gui/KeyPanel.h"
#include "gui/MainFiles.h"
#include "gui/MainLook.h"
#include "gui/R_Com.h"
#include "gui/R_MsgBox.h"
#include "gui/TerminalPanel.h"
#include "gui/WindowPlacement.h"
#include "gui/TopBar.h"
#include "gui/TransmitPanel.h"
#include "link/PortClaim.h"
#include "setup/SetupCommands.h"

TfrmMain* frmMain = nullptr;

namespace {

// Used twice: as the left pane's starting width and to place the layout button before the pane's
// first resize event. With the key panel's 650 it fills the 1100 px that FormCreate gives the
// window.
constexpr int kLeftWidth = 450;
constexpr int kRecvHeight = 180;
constexpr int kStatusPanel0Width = 80;

const char kUnsavedQuestion[] = "編集内容が保存されていません\n保存せずに終了しますか？";
// The name service mode is refused under while another user holds the port.
const char kServiceModeUser[] = "service mode";

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setFont(WindowFont());
    // Comes before BuildPanels, because both panels take a reference to the document.
    document = new TableDocument(this);
    files_ = std::make_unique<MainFiles>(*this);

    BuildTopBar();
    BuildPanels();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pnlTop);
    column->addWidget(SplitterVertical, 1);
    setCentralWidget(central);
    BuildStatusBar();
    BuildMenu();
    // The focused control is marked clearly, and every window opens inside its screen.
    focusOutline = new FocusOutline(this);
    new WindowPlacement(this);
    // Runs before ConnectDocument, so the key count and table file it copies from the settings are
    // not written straight back to them. ConnectDocument therefore updates the title and the
    // controls once itself.
    FormCreate();
    ConnectDocument();
    // Both registrations come last, when the widgets that link reports and device replies are
    // shown in exist. The destructor withdraws them.
    SetLinkView(this);
    SetReplyTarget(this);
}

void TfrmMain::ConnectDocument()
{
    // The Wait field shows the document's; what the user types goes into the document.
    connect(document, &TableDocument::waitTextChanged, edtWct, [this](const QString& text) {
        // What the user types can come back from the document as the same text. Setting it again
        // would move the cursor to the end of the field in the middle of typing.
        if (edtWct->text() != text)
            edtWct->setText(text);
    });
    connect(edtWct, &QLineEdit::textChanged, document, [this](const QString& text) { document->SetWaitText(text); });
    // The key count and the table file are kept in the settings file.
    connect(document, &TableDocument::remKeyChanged, this, [](int remKey) { appSettings.RemKey = remKey; });
    connect(document, &TableDocument::tableFileChanged, this, [this](const QString& path) {
        appSettings.CsvFile = path;
        UpdateWindowTitle();
    });
    connect(document, &TableDocument::editedChanged, this, [this] { UpdateWindowTitle(); });
    UpdateWindowTitle();
    // The buttons' Tags say which operation runs.
    connect(document, &TableDocument::operationChanged, this, [this] {
        btnTableWrite->setProperty("Tag", document->RegisterRunning() ? 1 : 0);
        btnTableRead->setProperty("Tag", document->ReadBackRunning() ? 1 : 0);
        UpdateEditingControls();
    });
    connect(document, &TableDocument::historyChanged, this, [this] { UpdateEditingControls(); });
    UpdateEditingControls();
}

void TfrmMain::UpdateWindowTitle()
{
    setWindowTitle(MainWindowTitle(applicationTitle, QLatin1String(kToolVersion), document->TableFile(),
                                   document->Edited()));
}

// Undo and Redo follow CanUndo and CanRedo alone here, so mmUndoClick and mmRedoClick check for a
// busy document themselves.
void TfrmMain::UpdateEditingControls()
{
    const bool free = !document->Busy();
    for (QAction* action : {mmCleate, mmFileOpen, mmFileSave, ppLeftDel, ppUnderDel})
        action->setEnabled(free);
    // The casts give the list one element type; without them it could not be deduced from buttons,
    // a line edit and a combo box.
    for (QWidget* control : {static_cast<QWidget*>(btnLayout), static_cast<QWidget*>(btnWait),
                             static_cast<QWidget*>(edtWct), static_cast<QWidget*>(cmbRemKey)})
        control->setEnabled(free);
    mmUndo->setEnabled(document->CanUndo());
    mmRedo->setEnabled(document->CanRedo());
    // The step's description is added after a space: "Delete" would give "元に戻す (&Undo) Delete".
    // Without a description the caption ends without a stray space.
    mmUndo->setText(Utf8("元に戻す (&Undo)") + (document->UndoText().isEmpty() ? QString() : QStringLiteral(" ") + document->UndoText()));
    mmRedo->setText(Utf8("やり直し (&Redo)") + (document->RedoText().isEmpty() ? QString() : QStringLiteral(" ") + document->RedoText()));
}

bool TfrmMain::RefusedWhileBusy(const QString& what)
{
    if (!document->Busy())
        return false;
    ShowStatus(1, PortBusyText(what, PortHolder()));
    return true;
}

void TfrmMain::mmUndoClick()
{
    // The busy check comes first, so a refused command never reaches the history. When there was
    // nothing to undo, the keypad is left as it is.
    if (RefusedWhileBusy(QStringLiteral("Undo")) || !document->Undo())
        return;
    // The step taken back may have changed the key count, so the layout list is set to it first
    // and the keypad is then placed again. Redo does the same.
    SelectLayoutFromCount();
    ArrangeKeypad();
}

void TfrmMain::mmRedoClick()
{
    if (RefusedWhileBusy(QStringLiteral("Redo")) || !document->Redo())
        return;
    SelectLayoutFromCount();
    ArrangeKeypad();
}

void TfrmMain::FormCreate()
{
    resize(1100, 600);
    setMinimumSize(500, 200);
    setWindowIcon(ToolIcon());
    SetDeviceModelFromCaption(applicationTitle);
    UpdateWindowTitle();
    edtWct->setText(QStringLiteral("01"));
    keyPanel->FillLayoutList();
    btnTdatTest->hide();
    sBar->setProperty("Tag", 0);
    playSound = [](const QString& path) { PlaySound(path); };
    ClearRecvLog();
    // Has to run before the next lines, which copy the key count, the table file and the signal
    // pane's state out of appSettings.
    LoadSettings();
    document->SetRemKey(appSettings.RemKey);
    document->SetTableFile(appSettings.CsvFile);
    SetSignalFolded(appSettings.SignalFolded);
    transmitPanel->FitTransmitColumns();
    // Comes last, so nothing start-up did to the document counts as an unsaved edit and raises the
    // question on closing.
    document->SetEdited(false);
}

TfrmMain::~TfrmMain()
{
    // Another window may have put itself in front as the link view. Only this window's own
    // registration is withdrawn, so a different one is not cut off; the reply target and frmMain
    // are treated alike.
    if (CurrentLinkView() == this)
        SetLinkView(nullptr);
    if (CurrentReplyTarget() == this)
        SetReplyTarget(nullptr);
    if (frmMain == this)
        frmMain = nullptr;
    // The panels go before the document they show: children are deleted in the order they were
    // made, and the document was made first.
    delete SplitterVertical;
}

void TfrmMain::BuildTopBar()
{
    // The bar creates the buttons and the Wait field; the members set below are second pointers to
    // the same widgets, not further owners.
    topBar = new TopBar(this);
    pnlTop = topBar;
    btnTableWrite = topBar->btnTableWrite;
    btnTdatTest = topBar->btnTdatTest;
    btnLayout = topBar->btnLayout;
    btnWait = topBar->btnWait;
    edtWct = topBar->edtWct;
    edtWct->setAccessibleName(QStringLiteral("Wait count (x 100 ms)"));
    lblWctUnit = topBar->lblWctUnit;
    btnRdatTest = topBar->btnRdatTest;
    btnTableRead = topBar->btnTableRead;
    topBar->PlaceLayoutButton(kLeftWidth);

    connect(btnLayout, &QPushButton::clicked, this, [this] { btnLayoutClick(); });
    connect(btnWait, &QPushButton::clicked, this, [this] { btnWaitClick(); });
    connect(btnTableWrite, &QPushButton::clicked, this, [this] { btnTableWriteClick(); });
    connect(btnTableRead, &QPushButton::clicked, this, [this] { btnTableReadClick(); });
    connect(btnTdatTest, &QPushButton::clicked, this, [this] { btnTdatTestClick(); });
    connect(btnRdatTest, &QPushButton::clicked, this, [this] { btnRdatTestClick(); });
}

void TfrmMain::BuildPanels()
{
    SplitterVertical = new QSplitter(Qt::Horizontal, this);
    SplitterVertical->setObjectName(QStringLiteral("SplitterVertical"));
    // Keeps the user from dragging either pane down to nothing.
    SplitterVertical->setChildrenCollapsible(false);

    transmitPanel = new TransmitPanel(*document, SplitterVertical);
    terminalPanel = new TerminalPanel(transmitPanel);
    transmitPanel->AddTerminal(terminalPanel, kRecvHeight);
    keyPanel = new KeyPanel(*document, SplitterVertical);
    SplitterVertical->addWidget(transmitPanel);
    SplitterVertical->addWidget(keyPanel);
    // With stretch 0 on the left and 1 on the right, extra window width goes to the key panel,
    // while the transmit panel keeps the width the user gave it.
    SplitterVertical->setStretchFactor(0, 0);
    SplitterVertical->setStretchFactor(1, 1);
    SplitterVertical->setSizes({kLeftWidth, 650});

    // The panels' widgets under the names the window has always had.
    pnlLeft = transmitPanel;
    SplitterHorizontal = transmitPanel->SplitterHorizontal;
    sGridTdat = transmitPanel->sGridTdat;
    pnlSignal = transmitPanel->pnlSignal;
    pnlRecv = terminalPanel;
    pnlSend = terminalPanel->pnlSend;
    btnSendText = terminalPanel->btnSendText;
    cmbSendText = terminalPanel->cmbSendText;
    btnRecvClear = terminalPanel->btnRecvClear;
    memoRecv = terminalPanel->memoRecv;
    pnlBase = keyPanel;
    pnlRemKeyBase = keyPanel->pnlRemKeyBase;
    cmbRemKey = keyPanel->cmbRemKey;
    BitBtn = keyPanel->BitBtn;
    sGridRdat = keyPanel->sGridRdat;
    ppMenu = keyPanel->ppMenu;
    ppLeftDel = keyPanel->ppLeftDel;
    ppUnderDel = keyPanel->ppUnderDel;

    connect(transmitPanel, &TransmitPanel::entryDoubleClicked, this, [this] { sGridTdatDblClick(); });
    connect(terminalPanel, &TerminalPanel::sendClicked, this, [this] { btnSendTextClick(); });
    connect(keyPanel, &KeyPanel::layoutChosen, this, [this] { ArrangeKeypad(); });
    // Dragging the splitter resizes this pane without resizing the window, so the window's own
    // resizeEvent would miss it.
    pnlLeft->installEventFilter(this);
}

void TfrmMain::BuildStatusBar()
{
    sBar = new QStatusBar(this);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setSizeGripEnabled(true);
    for (size_t i = 0; i < sBarPanel.size(); ++i) {
        auto* panel = new QLabel(sBar);
        panel->setObjectName(QStringLiteral("sBarPanel%1").arg(i));
        panel->installEventFilter(this);
        sBarPanel[i] = panel;
    }
    // 80 px holds "COM3:OFF"; device paths such as /dev/serial/by-id/... widen the panel.
    sBarPanel[0]->setMinimumWidth(kStatusPanel0Width);
    sBar->addWidget(sBarPanel[0]);
    sBar->addWidget(sBarPanel[1], 1);
    // Folds and unfolds the signal view; panel 1 gives up the room.
    btnSignal = new QPushButton(Utf8(kSignalToggleCaption), sBar);
    btnSignal->setObjectName(QStringLiteral("btnSignal"));
    btnSignal->setCheckable(true);
    btnSignal->setFlat(true);
    btnSignal->setFixedHeight(18);
    sBar->addPermanentWidget(btnSignal);
    // Checked means the pane is shown, hence the negation.
    connect(btnSignal, &QPushButton::toggled, this, [this](bool on) { SetSignalFolded(!on); });
    sBar->installEventFilter(this);
    setStatusBar(sBar);
}

// ---- Window events ----

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window can be shown again after being hidden; the files and the port search belong to the
    // first time only.
    if (shown_)
        return;
    shown_ = true;
    // Run after the window is on screen, so the user sees it while the port search runs.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TfrmMain::FormShow()
{
    if (!startFile_.isEmpty()) {
        // The file named on the command line; the one used last stays remembered if it fails.
        if (ReadTableAndLayoutFiles(startFile_)) {
            document->SetTableFile(startFile_);
            document->SelectEntry(1);
        }
    } else if (!document->TableFile().isEmpty()) {
        // If the remembered file cannot be read, its name is dropped in the else branch, so the
        // title and the next start do not refer to it.
        if (ReadTableAndLayoutFiles(document->TableFile()))
            document->SelectEntry(1);
        else
            document->SetTableFile(QString());
    }
    SelectLayoutFromCount();
    ArrangeKeypad();
    // The claim lives until the function returns, so the port stays reserved through the search,
    // the opening and the "Ver" command. If it is not granted, the search is skipped.
    const PortClaim claim{QLatin1String(kPortSearchUser)};
    // closePending_ is tested after the search, because the user may ask to close while it runs;
    // the port must then not be opened again.
    if (claim && SearchPort() && !closePending_) {
        OpenPort();
        if (rs232c.portOpen)
            SendCommand("Ver");
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (SearchPortRunning() || DeviceOperationRunning()) {
        // Closing now would save the port being probed and leave the search to reopen a port
        // after the window is gone, or leave a device operation waiting inside a window that is
        // gone: end them first (the operation sends "Setup:EXIT") and close once they have returned.
        const bool retrying = closePending_;
        // Set before CloseWhenIdle so that FormShow sees it when its search returns. A further
        // close during the wait finds it already set and starts no second timer.
        closePending_ = true;
        event->ignore();
        if (!retrying)
            CloseWhenIdle();
        return;
    }
    // Cleared before the question: if the user decides to stay, a later close can start a new
    // wait.
    closePending_ = false;
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

// Asks the running work to end at once, then looks every 20 ms. Each look that finds it still
// running asks again, which also catches a message box opened since the last one. Once idle,
// close() goes through closeEvent again, this time past the waiting branch.
void TfrmMain::CloseWhenIdle()
{
    auto* retry = new QTimer(this);
    retry->setInterval(20);
    auto endRunning = [this] {
        if (SearchPortRunning())
            EndSearchPort();
        // A box the operation shows while it ends (a warning of its connection check) closes too.
        if (StopDeviceOperation())
            CloseOperationBoxes();
    };
    connect(retry, &QTimer::timeout, this, [this, retry, endRunning] {
        if (SearchPortRunning() || DeviceOperationRunning()) {
            endRunning();
            return;
        }
        // Deleted later, not at once, because the timer's own timeout signal is still being
        // delivered.
        retry->deleteLater();
        close();
    });
    endRunning();
    retry->start();
}

void TfrmMain::CloseOperationBoxes()
{
    if (frmMsgBox && frmMsgBox->isVisible())
        frmMsgBox->done(TfrmMsgBox::kQuestion); // any result but OK
    // Looks only at boxes whose direct parent is this window; reject() ends each visible one as if
    // it had been cancelled.
    for (QMessageBox* box : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
        if (box->isVisible())
            box->reject();
    }
}

// True lets the close go on: either nothing is unsaved or the user agreed to lose it.
bool TfrmMain::FormCloseQuery()
{
    if (!document->Edited())
        return true;
    return AskKeepingByDefault(QStringLiteral("Warning"), Utf8(kUnsavedQuestion));
}

void TfrmMain::FormClose()
{
    // Must come before the save, since the document's remKeyChanged signal is what carries the
    // count into appSettings. A count of 0 or less leaves the document's count alone.
    const int count = keyPanel->SelectedLayoutCount();
    if (count > 0)
        document->SetRemKey(count);
    showMinimized();
    SaveSettingsReported();
    ClosePort();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfrmMain::FormResize()
{
    // Raises only the side that is too small: 480 x 300 becomes 500 x 300. The resize brings
    // another resize event, which finds both limits met and ends there.
    if (height() < 200 || width() < 500)
        resize(std::max(width(), 500), std::max(height(), 200));
}

void TfrmMain::pnlLeftResize()
{
    transmitPanel->FitTransmitColumns();
    topBar->PlaceLayoutButton(pnlLeft->width());
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The pane already has its new size when this event arrives, so pnlLeftResize can read its
    // width. The event is then passed on.
    if (watched == pnlLeft && event->type() == QEvent::Resize) {
        pnlLeftResize();
    } else if ((watched == sBar || watched == sBarPanel[0] || watched == sBarPanel[1]) &&
               event->type() == QEvent::MouseButtonDblClick) {
        ToggleServiceMode();
        // Taking the event keeps a double-click on a label from travelling on to the status bar,
        // which is watched too; the mode would otherwise be switched twice and end up unchanged.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Panels ----

void TfrmMain::SetSignalFolded(bool folded)
{
    {
        // Without the blocker, setChecked would emit toggled and call this method again from
        // inside itself.
        const QSignalBlocker quiet(btnSignal);
        btnSignal->setChecked(!folded);
    }
    transmitPanel->SetSignalFolded(folded);
}

void TfrmMain::SelectLayoutFromCount()
{
    keyPanel->SelectLayoutFromCount();
}

void TfrmMain::ArrangeKeypad()
{
    // Before the window is shown the status bar has no laid-out height yet, so its size hint
    // stands in.
    const int statusHeight = sBar->isVisible() ? sBar->height() : sBar->sizeHint().height();
    const int clientHeight = keyPanel->ArrangeKeypad(pnlTop->height(), statusHeight);
    // The menu bar is not part of the client height that the key panel returns, so its height is
    // added for the whole window.
    resize(width(), clientHeight + menuBar()->sizeHint().height());
    // On a small or scaled screen the keypad's height would push the status bar off the screen.
    if (isVisible())
        FitIntoScreen(this);
}

void TfrmMain::ppLeftDelClick()
{
    if (!RefusedWhileBusy(QStringLiteral("Delete")))
        keyPanel->ppLeftDelClick();
}

void TfrmMain::ppUnderDelClick()
{
    if (!RefusedWhileBusy(QStringLiteral("Delete")))
        keyPanel->ppUnderDelClick();
}

// ---- Layout Set and Wait ----

void TfrmMain::LayoutSet()
{
    if (RefusedWhileBusy(QStringLiteral("Layout Set")))
        return;
    // Empty when the document placed nothing; the status bar then keeps its text.
    const std::optional<StepPlaced> placed = document->LayoutSet();
    if (!placed)
        return;
    // Key 3 given entry 12 shows as "3:12".
    ShowStatus(0, QStringLiteral("%1:%2").arg(placed->key).arg(placed->entry));
    // Tells the user that the step was placed with a different frame count from the one in the
    // table. The lower limit is padded to two digits, so 1 would read "01".
    if (!placed->clippedFrames.isEmpty())
        ShowStatus(1, QStringLiteral("Frames %1 of entry %2 was set to %3: the F count is %4 to %5")
                          .arg(placed->clippedFrames)
                          .arg(placed->entry)
                          .arg(placed->frames)
                          .arg(kMinFrames, 2, 10, QLatin1Char('0'))
                          .arg(kMaxFrames));
}

void TfrmMain::ApplyWait()
{
    if (!RefusedWhileBusy(QStringLiteral("Wait")))
        document->ApplyWait();
}

void TfrmMain::btnLayoutClick()
{
    LayoutSet();
}

void TfrmMain::sGridTdatDblClick()
{
    LayoutSet();
}

void TfrmMain::btnWaitClick()
{
    ApplyWait();
}

// ---- Files ----

bool TfrmMain::ReadTableFile(const QString& path)
{
    return files_->ReadTableFile(path);
}

bool TfrmMain::ReadTableAndLayoutFiles(const QString& tablePath)
{
    return files_->ReadTableAndLayoutFiles(tablePath);
}

bool TfrmMain::WriteTableFile(const QString& path)
{
    return files_->WriteTableFile(path);
}

void TfrmMain::ReadLayoutFile(const QString& path)
{
    files_->ReadLayoutFile(path);
}

bool TfrmMain::WriteLayoutFile(const QString& path)
{
    return files_->WriteLayoutFile(path);
}

void TfrmMain::mmCleateClick()
{
    files_->New();
}

void TfrmMain::mmFileOpenClick()
{
    files_->Open();
}

void TfrmMain::mmFileSaveClick()
{
    files_->Save();
}

void TfrmMain::mmFileQuitClick()
{
    // Goes through closeEvent, so quitting from the menu gets the same wait and the same question
    // as the window's close button.
    close();
}

// ---- Status bar, link and log ----

void TfrmMain::ShowStatus(int panel, const QString& text)
{
    // A panel number other than 0 or 1 is ignored, and StatusText answers it with an empty string.
    if (panel >= 0 && panel < static_cast<int>(sBarPanel.size()))
        sBarPanel[static_cast<size_t>(panel)]->setText(text);
}

QString TfrmMain::StatusText(int panel) const
{
    if (panel >= 0 && panel < static_cast<int>(sBarPanel.size()))
        return sBarPanel[static_cast<size_t>(panel)]->text();
    return QString();
}

void TfrmMain::ToggleServiceMode()
{
    // Only leaving is checked, because entering the mode sends nothing to the device. An empty
    // holder means the port is free.
    if (serviceMode) {
        // "Setup:EXIT" must not land in the middle of another user's exchange.
        const QString holder = PortHolder();
        if (!holder.isEmpty()) {
            ShowStatus(1, PortBusyText(QLatin1String(kServiceModeUser), holder));
            return;
        }
    }
    serviceMode = !serviceMode;
    sBar->setProperty("Tag", serviceMode ? 1 : 0);
    btnTdatTest->setVisible(serviceMode);
    mmDeviceEntryTest->setEnabled(serviceMode);
    terminalPanel->ShowSendBox(serviceMode);
    if (!serviceMode)
        SendCommand(kSetupExitCommand);
}

void TfrmMain::SaveSettingsReported()
{
    // A failed save is reported in panel 1 with the settings file's path and does not stop the
    // caller, so FormClose still goes on to close the port.
    if (!SaveSettings())
        ShowStatus(1, QStringLiteral("NG ... ") + SettingsFilePath());
}

