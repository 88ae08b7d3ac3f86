#include "gui/R_Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/R_MsgBox.h"
#include "editor/FileNames.h"
#include "gui/GuiFileDialog.h"
#include "gui/GuiSignalView.h"
#include "gui/TableModels.h"
#include "editor/LayoutFile.h"
#include "editor/TableFile.h"
#include "gui/R_Download.h"
#include "base/AtomicFile.h"
#include "config/DeviceModel.h"
#include "gui/GuiBatchedLog.h"
#include "gui/GuiLogMenu.h"
#include "gui/LogStamp.h"
#include "gui/GuiSound.h"
#include "link/PortClaim.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "gui/R_Setup.h"
#include "setup/SetupCommands.h"

TfrmMain* frmMain = nullptr;

namespace {

constexpr int kTopBarHeight = 33;
constexpr int kLeftWidth = 450;
constexpr int kRecvHeight = 180;
constexpr int kStatusPanel0Width = 80;
constexpr int kGridRowHeight = 18;
constexpr int kKeypadButtonWidth = 40;
constexpr int kKeypadButtonHeight = 20;
constexpr int kTransmitCol0Width = 34;
constexpr int kCarryWidth = 64;
constexpr int kFramesWidth = 48;
constexpr int kStepWidth = 100;

const char* const kPresetCommands[] = {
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

const char kOpenFilter[] =
    "VQX 連送データファイル(*.VQX);;リモコン学習データファイル (*.Csv);;全てのﾌｧｲﾙ (*.*)";
const char kSaveFilter[] =
    "VQX連送データファイル(*.VQX);;リモコン学習データファイル (*.Csv);;全てのﾌｧｲﾙ (*.*)";
const char kUnsavedQuestion[] = "編集内容が保存されていません\n保存せずに終了しますか？";
const char kUnsavedOpenQuestion[] = "編集内容が保存されていません\n保存せずに開きますか？";
const char kNewQuestion[] = "新規作成します。編集を破棄してよろしいですか？";
const char kClearLearningQuestion[] = "学習データもクリアしますか？";
const char kCantOpen[] = "Can't open ... ";
const char kCantSave[] = "Can't Save ! ... ";
// The name service mode is refused under while another user holds the port.
const char kServiceModeUser[] = "service mode";

// The file dialogs start in "Dat" beside the executable while there is no current table file.
QString DatFolder()
{
    return AppFolder() + QStringLiteral("Dat");
}

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

QFont FixedFont(int pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic")});
    font.setPixelSize(pixels);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int width = 75)
{
    auto* button = new QPushButton(Utf8(caption), parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(width, 25);
    return button;
}

// A light grid on the slate window: the tables keep their white and cream backgrounds.
void StyleGrid(QTableView* grid, const QColor& background)
{
    QPalette p = grid->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x33, 0x66, 0x99));
    p.setColor(QPalette::HighlightedText, Qt::white);
    grid->setPalette(p);
    grid->setFont(FixedFont(13));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setMinimumSectionSize(kGridRowHeight);
    grid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setWordWrap(false);
}

// Makes (row, column) the grid's current cell, selected, unless it is already.
void SetCurrentCell(QTableView* grid, int row, int column)
{
    const QModelIndex index = grid->model()->index(row, column);
    if (grid->currentIndex() != index)
        grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setFont(WindowFont());
    document = new TableDocument(this);

    BuildTopBar();
    BuildLeftArea();
    BuildRightArea();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pnlTop);
    column->addWidget(SplitterVertical, 1);
    setCentralWidget(central);
    BuildStatusBar();
    BuildMenu();
    FormCreate();
    ConnectDocument();
    SetLinkView(this);
    SetReplyTarget(this);
}

void TfrmMain::ConnectDocument()
{
    // The grids' current cells and the document's selection follow each other.
    connect(sGridRdat->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && current.column() >= 1)
                    sGridRdatSelectCell(current.column(), current.row() + 1);
            });
    connect(document, &TableDocument::currentKeyCellChanged, this,
            [this](int c, int r) { SetCurrentCell(sGridRdat, r - 1, c); });
    connect(sGridTdat->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    document->SelectEntry(current.row() + 1);
            });
    connect(document, &TableDocument::selectedEntryChanged, this, [this](int entry) {
        if (sGridTdat->currentIndex().row() != entry - 1)
            SetCurrentCell(sGridTdat, entry - 1, TransmitTableModel::kComments);
        // The signal view follows the selected entry, whoever moves it (user, register, test fire).
        ShowSelectedSignal();
    });
    connect(document, &TableDocument::transmitChanged, this, [this] { ShowSelectedSignal(); });
    connect(document, &TableDocument::keySelected, this, [this](int r) { FocusKeyButton(r); });
    // The Wait field shows the document's; what the user types goes into the document.
    connect(document, &TableDocument::waitTextChanged, edtWct, [this](const QString& text) {
        if (edtWct->text() != text)
            edtWct->setText(text);
    });
    connect(edtWct, &QLineEdit::textChanged, document, [this](const QString& text) { document->SetWaitText(text); });
    // The key count and the table file are kept in the settings file.
    connect(document, &TableDocument::remKeyChanged, this, [](int remKey) { appSettings.RemKey = remKey; });
    connect(document, &TableDocument::tableFileChanged, this, [](const QString& path) { appSettings.CsvFile = path; });
    // The buttons' Tags say which operation runs.
    connect(document, &TableDocument::operationChanged, this, [this] {
        btnTableWrite->setProperty("Tag", document->RegisterRunning() ? 1 : 0);
        btnTableRead->setProperty("Tag", document->ReadBackRunning() ? 1 : 0);
    });
}

void TfrmMain::FormCreate()
{
    resize(1100, 600);
    setMinimumSize(500, 200);
    setWindowTitle(applicationTitle + QStringLiteral(" [ ") + QLatin1String(kToolVersion) + QStringLiteral(" ]"));
    SetDeviceModelFromCaption(windowTitle());
    edtWct->setText(QStringLiteral("01"));
    for (int n = 1; n <= kKeyCount; ++n)
        BitBtn[static_cast<size_t>(n - 1)]->setProperty("Tag", n - 1);
    FillLayoutList();
    btnTdatTest->hide();
    btnSendText->hide();
    cmbSendText->hide();
    cmbSendText->setEditText(QString());
    sBar->setProperty("Tag", 0);
    playSound = [](const QString& path) { PlaySound(path); };
    ClearRecvLog();
    LoadSettings();
    document->SetRemKey(appSettings.RemKey);
    document->SetTableFile(appSettings.CsvFile);
    SetSignalFolded(appSettings.SignalFolded);
    SetupTransmitGrid();
    SetupKeyGrid(kKeyCount);
    for (const char* preset : kPresetCommands)
        cmbSendText->addItem(QLatin1String(preset));
    cmbSendText->setCurrentIndex(0);
    document->SetEdited(false);
}

TfrmMain::~TfrmMain()
{
    if (CurrentLinkView() == this)
        SetLinkView(nullptr);
    if (CurrentReplyTarget() == this)
        SetReplyTarget(nullptr);
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::BuildTopBar()
{
    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(kTopBarHeight);
    btnTableWrite = MakeButton(pnlTop, "btnTableWrite", "登録");
    btnTdatTest = MakeButton(pnlTop, "btnTdatTest", "発射テスト");
    btnLayout = MakeButton(pnlTop, "btnLayout", "Layout Set");
    btnWait = MakeButton(pnlTop, "btnWait", "Wait", 44);
    btnWait->setFlat(true);
    edtWct = new QLineEdit(pnlTop);
    edtWct->setObjectName(QStringLiteral("edtWct"));
    edtWct->setFixedSize(26, 22);
    edtWct->setMaxLength(2);
    edtWct->setAlignment(Qt::AlignCenter);
    lblWctUnit = new QLabel(QStringLiteral("x100mS"), pnlTop);
    lblWctUnit->setObjectName(QStringLiteral("lblWctUnit"));
    lblWctUnit->setFixedSize(52, 22);
    btnRdatTest = MakeButton(pnlTop, "btnRdatTest", "発射テスト");
    btnTableRead = MakeButton(pnlTop, "btnTableRead", "読込");
    btnTableWrite->setProperty("Tag", 0);
    btnTableRead->setProperty("Tag", 0);
    btnTableWrite->move(4, 4);
    btnTdatTest->move(83, 4);
    btnLayout->move(kLeftWidth - btnLayout->width(), 4);
    pnlTop->installEventFilter(this);

    connect(btnLayout, &QPushButton::clicked, this, [this] { btnLayoutClick(); });
    connect(btnWait, &QPushButton::clicked, this, [this] { btnWaitClick(); });
    connect(btnTableWrite, &QPushButton::clicked, this, [this] { btnTableWriteClick(); });
    connect(btnTableRead, &QPushButton::clicked, this, [this] { btnTableReadClick(); });
    connect(btnTdatTest, &QPushButton::clicked, this, [this] { btnTdatTestClick(); });
    connect(btnRdatTest, &QPushButton::clicked, this, [this] { btnRdatTestClick(); });
}

void TfrmMain::BuildLeftArea()
{
    SplitterVertical = new QSplitter(Qt::Horizontal, this);
    SplitterVertical->setObjectName(QStringLiteral("SplitterVertical"));
    SplitterVertical->setChildrenCollapsible(false);

    pnlLeft = new QWidget(SplitterVertical);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    auto* leftColumn = new QVBoxLayout(pnlLeft);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    SplitterHorizontal = new QSplitter(Qt::Vertical, pnlLeft);
    SplitterHorizontal->setObjectName(QStringLiteral("SplitterHorizontal"));
    SplitterHorizontal->setChildrenCollapsible(false);
    leftColumn->addWidget(SplitterHorizontal);

    sGridTdat = new QTableView(SplitterHorizontal);
    sGridTdat->setObjectName(QStringLiteral("sGridTdat"));
    sGridTdat->setModel(new TransmitTableModel(*document, sGridTdat));
    StyleGrid(sGridTdat, Qt::white);
    sGridTdat->setSelectionBehavior(QAbstractItemView::SelectRows);
    sGridTdat->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(sGridTdat, &QTableView::doubleClicked, this, [this] { sGridTdatDblClick(); });
    InstallCompareClicks(sGridTdat, [this](int entry) { MarkSignalComparison(entry); });
    // The grid fills the left area; its columns follow its own width.
    sGridTdat->installEventFilter(this);

    pnlRecv = new QWidget(SplitterHorizontal);
    pnlRecv->setObjectName(QStringLiteral("pnlRecv"));
    auto* recvColumn = new QVBoxLayout(pnlRecv);
    recvColumn->setContentsMargins(0, 0, 0, 0);
    recvColumn->setSpacing(0);
    pnlSend = new QWidget(pnlRecv);
    pnlSend->setObjectName(QStringLiteral("pnlSend"));
    pnlSend->setFixedHeight(kTopBarHeight);
    auto* sendRow = new QHBoxLayout(pnlSend);
    sendRow->setContentsMargins(4, 4, 4, 4);
    btnSendText = MakeButton(pnlSend, "btnSendText", "Send", 50);
    cmbSendText = new QComboBox(pnlSend);
    cmbSendText->setObjectName(QStringLiteral("cmbSendText"));
    cmbSendText->setEditable(true);
    // The history is kept by AddSendHistory: Enter adds nothing by itself.
    cmbSendText->setInsertPolicy(QComboBox::NoInsert);
    cmbSendText->installEventFilter(this);
    cmbSendText->lineEdit()->installEventFilter(this);
    btnRecvClear = MakeButton(pnlSend, "btnRecvClear", "Log Clear");
    sendRow->addWidget(btnSendText);
    sendRow->addWidget(cmbSendText, 1);
    sendRow->addStretch();
    sendRow->addWidget(btnRecvClear);
    memoRecv = new QPlainTextEdit(pnlRecv);
    memoRecv->setObjectName(QStringLiteral("memoRecv"));
    memoRecv->setReadOnly(true);
    memoRecv->setFont(FixedFont(15));
    memoRecv->setLineWrapMode(QPlainTextEdit::NoWrap);
    recvLog_ = new GuiBatchedLog(memoRecv);
    auto* recvLogMenu = new GuiLogMenu(memoRecv, [this] { FlushRecvLog(); });
    recvLogMenu->runFileDialog = RunFileDialog;
    recvColumn->addWidget(pnlSend);
    recvColumn->addWidget(memoRecv, 1);
    connect(btnRecvClear, &QPushButton::clicked, this, [this] { btnRecvClearClick(); });
    connect(btnSendText, &QPushButton::clicked, this, [this] { btnSendTextClick(); });

    // The signal view sits between the transmit table and the terminal pane; folded, it is hidden
    // and the left area is laid out as without it.
    pnlSignal = new GuiSignalView(SplitterHorizontal);
    pnlSignal->hide();
    connect(SplitterHorizontal, &QSplitter::splitterMoved, this, [this] {
        if (!pnlSignal->isHidden())
            appSettings.SignalHeight = SplitterHorizontal->sizes().value(1);
    });

    SplitterHorizontal->addWidget(sGridTdat);
    SplitterHorizontal->addWidget(pnlSignal);
    SplitterHorizontal->addWidget(pnlRecv);
    SplitterHorizontal->setStretchFactor(0, 1);
    SplitterHorizontal->setStretchFactor(1, 0);
    SplitterHorizontal->setStretchFactor(2, 0);
    SplitterHorizontal->setSizes({400, 0, kRecvHeight});
    pnlLeft->installEventFilter(this);
}

void TfrmMain::BuildRightArea()
{
    pnlBase = new QWidget(SplitterVertical);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    auto* row = new QHBoxLayout(pnlBase);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    pnlRemKeyBase = new QWidget(pnlBase);
    pnlRemKeyBase->setObjectName(QStringLiteral("pnlRemKeyBase"));
    pnlRemKeyBase->setAutoFillBackground(true);
    QPalette cream = pnlRemKeyBase->palette();
    cream.setColor(QPalette::Window, QColor(0xff, 0xf8, 0xe7));
    pnlRemKeyBase->setPalette(cream);
    cmbRemKey = new QComboBox(pnlRemKeyBase);
    cmbRemKey->setObjectName(QStringLiteral("cmbRemKey"));
    cmbRemKey->setEditable(false);
    cmbRemKey->setFixedSize(64, 22);
    cmbRemKey->move(8, 8);
    connect(cmbRemKey, &QComboBox::activated, this, [this] { cmbRemKeyCloseUp(); });
    for (int n = 1; n <= kKeyCount; ++n) {
        auto* button = new QPushButton(QString::number(n), pnlRemKeyBase);
        button->setObjectName(QStringLiteral("BitBtn%1").arg(n, 2, 10, QLatin1Char('0')));
        button->setFixedSize(kKeypadButtonWidth, kKeypadButtonHeight);
        connect(button, &QPushButton::clicked, this, [this, button] { BitBtn01Click(button->property("Tag").toInt()); });
        BitBtn[static_cast<size_t>(n - 1)] = button;
    }

    sGridRdat = new QTableView(pnlBase);
    sGridRdat->setObjectName(QStringLiteral("sGridRdat"));
    sGridRdat->setModel(new KeyTableModel(*document, sGridRdat));
    StyleGrid(sGridRdat, QColor(0xff, 0xfb, 0xf0));
    sGridRdat->setSelectionBehavior(QAbstractItemView::SelectItems);
    sGridRdat->setSelectionMode(QAbstractItemView::SingleSelection);
    sGridRdat->setContextMenuPolicy(Qt::CustomContextMenu);
    ppMenu = new QMenu(this);
    ppMenu->setObjectName(QStringLiteral("ppMenu"));
    ppLeftDel = ppMenu->addAction(Utf8("この行の右側を全て削除"));
    ppLeftDel->setObjectName(QStringLiteral("ppLeftDel"));
    ppUnderDel = ppMenu->addAction(Utf8("この行から下側を全て削除"));
    ppUnderDel->setObjectName(QStringLiteral("ppUnderDel"));
    connect(ppLeftDel, &QAction::triggered, this, [this] { ppLeftDelClick(); });
    connect(ppUnderDel, &QAction::triggered, this, [this] { ppUnderDelClick(); });
    connect(sGridRdat, &QTableView::customContextMenuRequested, this,
            [this](const QPoint& pos) { ppMenu->popup(sGridRdat->viewport()->mapToGlobal(pos)); });

    row->addWidget(pnlRemKeyBase);
    row->addWidget(sGridRdat, 1);
    SplitterVertical->addWidget(pnlLeft);
    SplitterVertical->addWidget(pnlBase);
    SplitterVertical->setStretchFactor(0, 0);
    SplitterVertical->setStretchFactor(1, 1);
    SplitterVertical->setSizes({kLeftWidth, 650});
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
    connect(btnSignal, &QPushButton::toggled, this, [this](bool on) { SetSignalFolded(!on); });
    sBar->installEventFilter(this);
    setStatusBar(sBar);
}

void TfrmMain::BuildMenu()
{
    menuBar()->setObjectName(QStringLiteral("MainMenu"));
    mmFile = menuBar()->addMenu(Utf8("ファイル (&File)"));
    mmFile->setObjectName(QStringLiteral("mmFile"));
    auto add = [this](const char* name, const char* caption) {
        QAction* action = mmFile->addAction(Utf8(caption));
        action->setObjectName(QLatin1String(name));
        return action;
    };
    mmCleate = add("mmCleate", "新規作成 (&New)");
    mmFileOpen = add("mmFileOpen", "ファイルを開く (&Open)");
    mmFileSave = add("mmFileSave", "ファイルに保存 (&Save)");
    mmFile->addSeparator()->setObjectName(QStringLiteral("N2"));
    mmSetup = add("mmSetup", "リモコン設定モード (&Remocon Setup)");
    mmSetup->setCheckable(true);
    mmFileCom = add("mmFileCom", "通信の設定 (&Com)");
    mmFile->addSeparator()->setObjectName(QStringLiteral("N1"));
    mmFileUpdate = add("mmFileUpdate", "ファームウェアの更新 (&Update)");
    mmFile->addSeparator()->setObjectName(QStringLiteral("N3"));
    mmFileQuit = add("mmFileQuit", "終了 (&Quit)");

    connect(mmCleate, &QAction::triggered, this, [this] { mmCleateClick(); });
    connect(mmFileOpen, &QAction::triggered, this, [this] { mmFileOpenClick(); });
    connect(mmFileSave, &QAction::triggered, this, [this] { mmFileSaveClick(); });
    connect(mmFileCom, &QAction::triggered, this, [this] { mmFileComClick(); });
    connect(mmSetup, &QAction::triggered, this, [this] {
        // The check mark is the mode itself: only mmSetupClick sets it.
        mmSetup->setChecked(!mmSetup->isChecked());
        mmSetupClick();
    });
    connect(mmFileUpdate, &QAction::triggered, this, [this] { mmFileUpdateClick(); });
    connect(mmFileQuit, &QAction::triggered, this, [this] { mmFileQuitClick(); });
}

// ---- Window events ----

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Run after the window is on screen, so the user sees it while the port search runs.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TfrmMain::FormShow()
{
    if (!document->TableFile().isEmpty()) {
        if (ReadTableAndLayoutFiles(document->TableFile()))
            document->SelectEntry(1);
        else
            document->SetTableFile(QString());
    }
    SelectLayoutFromCount();
    ArrangeKeypad();
    const PortClaim claim{QLatin1String(kPortSearchUser)};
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
        closePending_ = true;
        event->ignore();
        if (!retrying)
            CloseWhenIdle();
        return;
    }
    closePending_ = false;
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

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
    for (QMessageBox* box : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
        if (box->isVisible())
            box->reject();
    }
}

bool TfrmMain::FormCloseQuery()
{
    if (!document->Edited())
        return true;
    return ShowMsgBox(2, QStringLiteral("Warning"), Utf8(kUnsavedQuestion)) == 1;
}

void TfrmMain::FormClose()
{
    const int count = SelectedLayoutCount();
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
    if (height() < 200 || width() < 500)
        resize(std::max(width(), 500), std::max(height(), 200));
}

void TfrmMain::pnlLeftResize()
{
    FitTransmitColumns();
    btnLayout->move(pnlLeft->width() - btnLayout->width(), btnLayout->y());
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == cmbSendText || watched == cmbSendText->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            cmbSendTextEnter();
            return true;
        }
    }
    if (watched == pnlLeft && event->type() == QEvent::Resize) {
        pnlLeftResize();
    } else if (watched == sGridTdat && event->type() == QEvent::Resize) {
        FitTransmitColumns();
    } else if (watched == pnlTop && event->type() == QEvent::Resize) {
        // The right-hand group stays anchored to the right edge.
        int x = pnlTop->width() - 4;
        for (QWidget* w : {static_cast<QWidget*>(btnTableRead), static_cast<QWidget*>(btnRdatTest),
                           static_cast<QWidget*>(lblWctUnit), static_cast<QWidget*>(edtWct),
                           static_cast<QWidget*>(btnWait)}) {
            x -= w->width();
            w->move(x, (kTopBarHeight - w->height()) / 2);
            x -= 4;
        }
    } else if ((watched == sBar || watched == sBarPanel[0] || watched == sBarPanel[1]) &&
               event->type() == QEvent::MouseButtonDblClick) {
        ToggleServiceMode();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Transmit table ----

void TfrmMain::SetupTransmitGrid()
{
    sGridTdat->setColumnWidth(TransmitTableModel::kNumber, kTransmitCol0Width);
    sGridTdat->setColumnWidth(TransmitTableModel::kCarry, kCarryWidth);
    sGridTdat->setColumnWidth(TransmitTableModel::kFrames, kFramesWidth);
    FitTransmitColumns();
    SetCurrentCell(sGridTdat, document->SelectedEntry() - 1, TransmitTableModel::kComments);
}

void TfrmMain::FitTransmitColumns()
{
    const TransmitColumnWidths widths =
        ::FitTransmitColumns(sGridTdat->width(), sGridTdat->columnWidth(TransmitTableModel::kNumber));
    sGridTdat->setColumnWidth(TransmitTableModel::kComments, widths.comments);
    sGridTdat->setColumnWidth(TransmitTableModel::kResult, widths.result);
}

// ---- Signal view ----

void TfrmMain::ShowSelectedSignal()
{
    if (!pnlSignal || pnlSignal->isHidden())
        return;
    auto source = [this](int entry) { return SignalSource{entry, &document->Record(entry), document->Cells(entry).Carry}; };
    const int entry = document->SelectedEntry();
    if (entry < 1) {
        pnlSignal->ShowEntries(SignalSource{}, std::nullopt);
        return;
    }
    std::optional<SignalSource> compared;
    if (signalCompared_ > 0 && signalCompared_ != entry)
        compared = source(signalCompared_);
    pnlSignal->ShowEntries(source(entry), compared);
}

void TfrmMain::MarkSignalComparison(int entry)
{
    if (entry < 1 || entry > kTransmitEntryCount)
        return;
    signalCompared_ = entry == signalCompared_ || entry == document->SelectedEntry() ? 0 : entry;
    ShowSelectedSignal();
}

void TfrmMain::SetSignalFolded(bool folded)
{
    appSettings.SignalFolded = folded;
    {
        const QSignalBlocker quiet(btnSignal);
        btnSignal->setChecked(!folded);
    }
    if (folded) {
        pnlSignal->hide();
        return;
    }
    // The pane takes its remembered height from the transmit table; the terminal pane keeps its own.
    QList<int> sizes = SplitterHorizontal->sizes();
    pnlSignal->show();
    const int height = appSettings.SignalHeight;
    sizes[0] = std::max(0, sizes[0] - height);
    sizes[1] = height;
    SplitterHorizontal->setSizes(sizes);
    ShowSelectedSignal();
}

// ---- Key table and layouts ----

void TfrmMain::SetupKeyGrid(int keys)
{
    for (int c = 0; c <= kStepCount; ++c)
        sGridRdat->setColumnWidth(c, c == 0 ? kTransmitCol0Width : kStepWidth);
    for (int r = 0; r < kKeyCount; ++r)
        sGridRdat->setRowHidden(r, r >= keys);
    // The first key cell is current from the start, so Layout Set always has a place to go.
    const QSignalBlocker quiet(sGridRdat->selectionModel());
    const KeyCellPos at = document->CurrentKeyCell();
    sGridRdat->selectionModel()->setCurrentIndex(sGridRdat->model()->index(at.r - 1, at.c),
                                                 QItemSelectionModel::ClearAndSelect);
}

void TfrmMain::FillLayoutList()
{
    cmbRemKey->clear();
    for (const KeyLayout& layout : LayoutsForDevice(deviceKind))
        cmbRemKey->addItem(layout.name);
}

void TfrmMain::SelectLayoutFromCount()
{
    cmbRemKey->setCurrentIndex(LayoutIndexForCount(deviceKind, document->RemKey()));
}

int TfrmMain::SelectedLayoutCount() const
{
    return LayoutCountAt(deviceKind, cmbRemKey->currentIndex());
}

void TfrmMain::ArrangeKeypad()
{
    const int statusHeight = sBar->isVisible() ? sBar->height() : sBar->sizeHint().height();
    const KeypadGeometry geometry = ArrangeKeypadGeometry(document->RemKey(), kKeypadButtonWidth,
                                                          kKeypadButtonHeight, pnlTop->height(), statusHeight);
    for (int i = 0; i < kKeyCount; ++i) {
        QPushButton* button = BitBtn[static_cast<size_t>(i)];
        const KeypadButtonPlace& place = geometry.buttons[static_cast<size_t>(i)];
        button->setFixedWidth(place.width);
        button->move(place.left, place.top);
        button->setVisible(place.visible);
    }
    pnlRemKeyBase->setFixedWidth(geometry.panelWidth);
    resize(width(), geometry.clientHeight + menuBar()->sizeHint().height());
    cmbRemKey->move((geometry.panelWidth - cmbRemKey->width()) / 2, cmbRemKey->y());
    BitBtn[0]->setFocus();
}

void TfrmMain::FocusKeyButton(int n)
{
    if (n >= 1 && n <= kKeyCount)
        BitBtn[static_cast<size_t>(n - 1)]->setFocus();
}

void TfrmMain::BitBtn01Click(int tag)
{
    document->SelectKeyColumn(1);
    document->SelectKeyRow(tag + 1);
}

void TfrmMain::LayoutSet()
{
    const std::optional<StepPlaced> placed = document->LayoutSet();
    if (!placed)
        return;
    ShowStatus(0, QStringLiteral("%1:%2").arg(placed->key).arg(placed->entry));
    if (!placed->clippedFrames.isEmpty())
        ShowStatus(1, QStringLiteral("Frames %1 of entry %2 placed as F%3: the F count is 00 to %4")
                          .arg(placed->clippedFrames)
                          .arg(placed->entry)
                          .arg(placed->frames, 2, 10, QLatin1Char('0'))
                          .arg(kMaxFrames));
}

void TfrmMain::ApplyWait()
{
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

void TfrmMain::sGridRdatSelectCell(int c, int r)
{
    document->SelectKeyCell(c, r);
}

void TfrmMain::cmbRemKeyCloseUp()
{
    const int count = SelectedLayoutCount();
    if (count > 0)
        document->SetRemKey(count);
    ArrangeKeypad();
}

void TfrmMain::ppLeftDelClick()
{
    document->DeleteStepsRightOfCurrent();
}

void TfrmMain::ppUnderDelClick()
{
    document->DeleteKeysFromCurrentDown();
}

// ---- Table and layout files ----

bool TfrmMain::ReadTableFile(const QString& path)
{
    const std::unique_ptr<TransmitTableData> data = ReadTableFileReported(path);
    if (!data)
        return false;
    document->SetTransmitTable(*data);
    ShowStatus(1, path);
    return true;
}

bool TfrmMain::ReadTableAndLayoutFiles(const QString& tablePath)
{
    // Both files are read and checked before either is applied: a table file that cannot be used
    // changes nothing, not even the key table.
    const std::unique_ptr<TransmitTableData> data = ReadTableFileReported(tablePath);
    if (!data)
        return false;
    const LayoutFileRead layout = ReadLayoutFileAt(LayoutPathBeside(tablePath), document->RemKey(), serviceMode);
    ShowSizeRead(layout.bytesRead, layout.fileSize);
    document->SetTransmitTable(*data);
    ShowStatus(1, tablePath);
    ApplyLayoutReported(layout);
    return true;
}

std::unique_ptr<TransmitTableData> TfrmMain::ReadTableFileReported(const QString& path)
{
    TableFileRead read = ReadTableFileAt(path, serviceMode);
    if (read.status == TableFileRead::Status::CannotOpen) {
        ShowStatus(1, Utf8(kCantOpen) + path);
        return nullptr;
    }
    ShowSizeRead(read.bytesRead, read.fileSize);
    switch (read.status) {
    case TableFileRead::Status::Read:
        AppendServiceLog(read.serviceLog);
        return std::move(read.data);
    case TableFileRead::Status::NotTableFile:
        ShowMsgBox(1, QStringLiteral("Warning"), Utf8(kNotTableFileWarning));
        return nullptr;
    case TableFileRead::Status::BadValue:
        AppendServiceLog(read.serviceLog);
        ShowMsgBox(1, QStringLiteral("Warning"), FileNamePart(path) + u'\n' + read.message);
        return nullptr;
    case TableFileRead::Status::CannotOpen:
        break;
    }
    return nullptr;
}

void TfrmMain::ShowSizeRead(qint64 bytesRead, qint64 fileSize)
{
    if (!serviceMode || (bytesRead == 0 && fileSize == 0))
        return;
    ShowStatus(1, QStringLiteral("%1/%2").arg(bytesRead).arg(fileSize));
    QCoreApplication::processEvents();
}

bool TfrmMain::WriteTableFile(const QString& path)
{
    const bool written = WriteTableFileOf(*document, path);
    ShowStatus(1, path);
    if (!written)
        ShowFileError(path);
    return written;
}

void TfrmMain::ReadLayoutFile(const QString& path)
{
    const LayoutFileRead read = ReadLayoutFileAt(path, document->RemKey(), serviceMode);
    ShowSizeRead(read.bytesRead, read.fileSize);
    ApplyLayoutReported(read);
}

void TfrmMain::ApplyLayoutReported(const LayoutFileRead& read)
{
    AppendServiceLog(read.serviceLog);
    switch (read.status) {
    case LayoutFileRead::Status::CannotOpen:
        ShowStatus(1, Utf8(kCantOpen) + read.path);
        return;
    case LayoutFileRead::Status::NotLayoutFile:
        ShowMsgBox(1, QStringLiteral("Warning"),
                   QString::fromLatin1(deviceName) + Utf8(kNotLayoutFileWarningSuffix));
        return;
    case LayoutFileRead::Status::Read:
        break;
    }
    sGridRdat->setUpdatesEnabled(false);
    ApplyLayoutRead(*document, read);
    sGridRdat->setUpdatesEnabled(true);
    SelectLayoutFromCount();
    ShowStatus(1, read.path);
}

bool TfrmMain::WriteLayoutFile(const QString& path)
{
    const bool written = WriteLayoutFileOf(*document, path);
    if (written)
        ShowStatus(1, path);
    else
        ShowFileError(path);
    return written;
}

void TfrmMain::ShowFileError(const QString& path)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("File Error"), Utf8(kCantSave) + FileNamePart(path),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.exec();
}

void TfrmMain::AppendServiceLog(const QStringList& lines)
{
    for (const QString& line : lines)
        AppendRecvLog(line);
}

// ---- File menu ----

void TfrmMain::mmCleateClick()
{
    if (ShowMsgBox(2, Utf8("確認"), Utf8(kNewQuestion)) != 1)
        return;
    document->ClearKeyCells();
    document->SelectKeyRow(1);
    document->SelectKeyColumn(1);
    document->SetWaitText(QStringLiteral("01"));
    if (ShowMsgBox(2, Utf8("確認"), Utf8(kClearLearningQuestion)) == 1) {
        document->ClearTransmitTable();
        document->SelectEntry(1);
    }
    ClearRecvLog();
    ShowStatus(1, QString());
    document->SetTableFile(QString());
    document->SetEdited(false);
}

void TfrmMain::mmFileOpenClick()
{
    // Reading a table file replaces the key table with its layout file: ask first, as Quit does.
    if (document->Edited() && ShowMsgBox(2, QStringLiteral("Warning"), Utf8(kUnsavedOpenQuestion)) != 1)
        return;
    QFileDialog dlgOpen(this);
    dlgOpen.setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen.setFileMode(QFileDialog::ExistingFile);
    dlgOpen.setNameFilter(Utf8(kOpenFilter));
    dlgOpen.selectNameFilter(dlgOpen.nameFilters().value(1));
    dlgOpen.setDefaultSuffix(QStringLiteral("Csv"));
    if (document->TableFile().isEmpty())
        dlgOpen.setDirectory(DatFolder());
    else
        dlgOpen.selectFile(document->TableFile());
    const std::optional<QString> chosen = RunFileDialog(dlgOpen);
    if (!chosen)
        return;
    if (!ReadTableAndLayoutFiles(*chosen))
        return;
    document->SetTableFile(*chosen);
    document->SelectEntry(1);
    ArrangeKeypad();
    document->SetEdited(false);
}

void TfrmMain::mmFileSaveClick()
{
    QFileDialog dlgSave(this);
    dlgSave.setObjectName(QStringLiteral("dlgSave"));
    dlgSave.setAcceptMode(QFileDialog::AcceptSave);
    dlgSave.setNameFilter(Utf8(kSaveFilter));
    dlgSave.selectNameFilter(dlgSave.nameFilters().value(0));
    dlgSave.setDefaultSuffix(QStringLiteral("VQX"));
    const QString current = document->TableFile();
    if (current.isEmpty())
        dlgSave.setDirectory(DatFolder());
    else
        dlgSave.setDirectory(QFileInfo(current).absolutePath());
    dlgSave.selectFile(ChangeFileExt(FileNamePart(current), QStringLiteral(".VQX")));
    const std::optional<QString> chosen = RunFileDialog(dlgSave);
    if (!chosen)
        return;
    // A name chosen with ".Csv" still gives two files: the layout file must not be overwritten
    // by the table file written after it.
    QString layoutPath = *chosen;
    if (QFileInfo(layoutPath).suffix().compare(QStringLiteral("Csv"), Qt::CaseInsensitive) == 0)
        layoutPath = ChangeFileExt(layoutPath, QStringLiteral(".VQX"));
    // Files already there under the same names in another letter case are replaced, not joined by
    // a second copy, and the layout file goes where the next read of the table file looks for it.
    const QString tablePath = FindFileAnyCase(ChangeFileExt(layoutPath, QStringLiteral(".Csv")));
    const QString layoutBeside = LayoutPathBeside(tablePath);
    if (QFileInfo::exists(layoutBeside))
        layoutPath = layoutBeside;
    // The table file first: the layout file names the pair's key table, and a layout file on disk
    // with no table file beside it would be the worse half to have after a power cut.
    const bool tableOk = WriteTableFile(tablePath);
    const bool layoutOk = WriteLayoutFile(layoutPath);
    if (tableOk)
        document->SetTableFile(tablePath);
    ShowStatus(1, layoutPath);
    // Edits count as saved only when both files are on disk.
    if (layoutOk && tableOk)
        document->SetEdited(false);
}

void TfrmMain::mmSetupClick()
{
    const PortClaim claim{QLatin1String(kRemoteSetupUser)};
    if (!claim || !CheckConnected())
        return;
    if (!frmSetup)
        frmSetup = new TfrmSetup(this);
    frmSetup->serviceMode = serviceMode;
    frmSetup->appendMainLog = [this](const QString& line) { AppendRecvLog(line); };
    frmSetup->ClearDeviceList();
    ClearRecvLog();
    mmSetup->setChecked(true);
    SendCommand(kVersionFull);
    WaitReply(kVersionWaitMs);
    frmSetup->exec();
    SendCommand(kSetupExitCommand);
    mmSetup->setChecked(false);
}

void TfrmMain::mmFileComClick()
{
    // During the start-up search (or a device operation) the dialog would close the port in use.
    const PortClaim claim{QLatin1String(kComSettingsUser)};
    if (!claim)
        return;
    ClosePort();
    if (!frmCom)
        frmCom = new TfrmCom(this);
    frmCom->exec();
    SaveSettingsReported();
    if (rs232c.portOpen)
        SendCommand("Version");
}

void TfrmMain::mmFileQuitClick()
{
    close();
}

// ---- Status bar, link and log ----

void TfrmMain::ShowStatus(int panel, const QString& text)
{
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
    btnSendText->setVisible(serviceMode);
    cmbSendText->setVisible(serviceMode);
    if (!serviceMode)
        SendCommand(kSetupExitCommand);
}

void TfrmMain::SaveSettingsReported()
{
    if (!SaveSettings())
        ShowStatus(1, QStringLiteral("NG ... ") + SettingsFilePath());
}

void TfrmMain::ShowLinkText(const QString& text)
{
    ShowStatus(0, text);
}

void TfrmMain::ShowPortBusy(const QString& text)
{
    ShowStatus(1, text);
}

void TfrmMain::ShowPortError(const QString& text)
{
    // Withdrawn only while still shown: a file name or message shown since stays.
    if (!text.isEmpty() || StatusText(1) == shownPortError_)
        ShowStatus(1, text);
    shownPortError_ = text;
}

void TfrmMain::LinkLost()
{
    // The port went away under us (cable pulled, adapter removed), the stand-in for the system's
    // device-removed message: log it in service mode, probe the port once and close it when the
    // fault stays, so the status shows the link as off and the next operation reopens or searches.
    // A receive thread running again means the port has been reopened since; the probe is then
    // skipped. The running device operation hears of it last: the probe's send clears the answer
    // flag that ends its wait.
    if (serviceMode)
        AppendRecvLog(DeviceChangeLogLine(kDeviceRemoveComplete, 0, 0));
    if (rs232c.portOpen && !rs232c.recvRunning) {
        SendCommand(QByteArray());
        if (rs232c.linkFault)
            ClosePort();
    }
    DeviceLinkLost();
}

bool TfrmMain::ReadBackRunning() const
{
    return document->ReadBackRunning();
}

bool TfrmMain::SetupMode() const
{
    return mmSetup->isChecked();
}

void TfrmMain::HandleRfStatus(const QByteArray& line)
{
    if (frmSetup)
        frmSetup->HandleRfStatus(line);
}

void TfrmMain::HandleSetupReply(const QByteArray& line)
{
    if (frmSetup)
        frmSetup->HandleSetupReply(line);
}

bool TfrmMain::DownloadWindowVisible() const
{
    return frmDownload && frmDownload->isVisible();
}

int TfrmMain::DownloadState() const
{
    return frmDownload ? frmDownload->DownloadState() : 0;
}

int TfrmMain::ErasePageCount() const
{
    return frmDownload ? frmDownload->ErasePageCount() : 0;
}

void TfrmMain::CloseVisibleMsgBox()
{
    if (frmDownload)
        frmDownload->CloseVisibleMsgBox();
}

void TfrmMain::ShowDownloadStatus(const QString& text)
{
    if (frmDownload)
        frmDownload->ShowDownloadStatus(text);
}

void TfrmMain::OnHexRequest()
{
    if (frmDownload)
        frmDownload->OnHexRequest();
}

void TfrmMain::SetDownloadFault()
{
    if (frmDownload)
        frmDownload->SetDownloadFault();
}

void TfrmMain::AppendDownloadLog(const QString& line)
{
    if (frmDownload)
        frmDownload->AppendDownloadLog(line);
}

void TfrmMain::mmFileUpdateClick()
{
    if (!frmDownload)
        return;
    frmDownload->comSettingsCommand = [this] { mmFileComClick(); };
    frmDownload->exec();
}

void TfrmMain::ClearRecvLog()
{
    recvLog_->Clear();
}

void TfrmMain::AppendRecvLog(const QString& line)
{
    recvLog_->Append(StampLogLine(line));
}

int TfrmMain::RecvLogLineCount() const
{
    return recvLog_->LineCount();
}

void TfrmMain::FlushRecvLog()
{
    recvLog_->Flush();
}

// ---- Device operations, terminal and notices ----

void TfrmMain::btnTableWriteClick()
{
    RegisterToDevice(*this, *document);
}

void TfrmMain::btnTableReadClick()
{
    ReadBackFromDevice(*this, *document);
}

void TfrmMain::btnTdatTestClick()
{
    FireEntryTest(*this, *document);
}

void TfrmMain::btnRdatTestClick()
{
    FireKeyStepTest(*this, *document);
}

void TfrmMain::btnSendTextClick()
{
    const QString text = cmbSendText->currentText();
    if (SendTypedCommand(*this, text) == DeviceOutcome::Completed && serviceMode)
        AppendRecvLog(SentLogLine(text));
}

bool TfrmMain::cmbSendTextEnter()
{
    const QString text = cmbSendText->currentText();
    if (text.isEmpty())
        return false;
    AddSendHistory(text);
    btnSendText->setFocus();
    return true;
}

void TfrmMain::btnRecvClearClick()
{
    ClearRecvLog();
}

bool TfrmMain::CheckConnected()
{
    return ::CheckConnected();
}

bool TfrmMain::Ask(const QString& caption, const QString& text)
{
    return ShowMsgBox(TfrmMsgBox::kQuestion, caption, text) == 1;
}

void TfrmMain::Tell(const QString& caption, const QString& text)
{
    ShowMsgBox(TfrmMsgBox::kReport, caption, text);
}

void TfrmMain::Log(const QString& line)
{
    // Sent lines: marked apart from the replies in service mode.
    AppendRecvLog(serviceMode ? SentLogLine(line) : line);
}

void TfrmMain::ReportProblem(const QString& text)
{
    ShowStatus(1, text);
    AppendRecvLog(text);
}

bool TfrmMain::ServiceMode() const
{
    return serviceMode;
}

void TfrmMain::AddSendHistory(const QString& text)
{
    if (cmbSendText->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        cmbSendText->addItem(text);
}

void TfrmMain::HandleKeyLine(const QByteArray& line)
{
    ::HandleKeyLine(*document, line);
}

void TfrmMain::HandleKeyNotice(const QByteArray& line)
{
    if (const std::optional<int> key = ParseKeyNotice(line))
        document->SelectKeyRow(*key);
}

void TfrmMain::HandleKeyStepNotice(const QByteArray& line)
{
    const std::optional<KeyStepNotice> notice = ParseKeyStepNotice(line);
    if (!notice)
        return;
    document->SelectKeyRow(notice->key);
    if (!notice->step)
        return;
    document->SelectKeyColumn(*notice->step);
    if (playSound)
        playSound(soundCues.soundChimes);
}
