/*
 * Runs the firmware update window: the user picks a HEX file, starts or stops its transfer, and
 * can fold out a terminal that shows the log and sends typed lines. The transfer itself lives in
 * download_, which is handed this window at construction; the window asks it whether a transfer is
 * running before it sends a line or closes. The constructor builds the widgets and then calls
 * FormCreate, while each showing by the program goes through showEvent, which puts the window at
 * the head of the link view and reply target chains before FormShow resets its state. hideEvent
 * abandons the transfer and takes the window off those chains again. Child widgets in the three
 * strips are placed by hand, so the Arrange methods move them whenever the size changes.
 */
#include "gui/R_Download.h"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "gui/GuiStyle.h"
#include "base/Cp932.h"
#include "gui/R_MsgBox.h"
#include "gui/GuiFileDialog.h"
#include "config/DeviceModel.h"
#include "gui/GuiBatchedLog.h"
#include "gui/GuiLogMenu.h"
#include "gui/GuiSound.h"
#include "gui/LogStamp.h"
#include "gui/R_Com.h"
#include "link/ReplyRouter.h"
#include "link/ReplyTarget.h"
#include "config/Settings.h"

TfrmDownload* frmDownload = nullptr;

namespace {

constexpr char kCaption[] = "Firmware Update";
constexpr char kFileCaption[] = "File";
constexpr char kLogClearCaption[] = "Log Clear";
constexpr char kSendCaption[] = "Send";

constexpr char kResetWaitCaption[] = "Reset to Wait";
constexpr char kResetWaitUnit[] = "mS";
constexpr char kBitRateText[] = "115200bps";
constexpr char kComZoneGlyph[] = "\u25B8";    // ▸: opens a dialog
constexpr char kFoldedGlyph[] = "\u25B4";     // ▴: the terminal folds out above
constexpr char kUnfoldedGlyph[] = "\u25BE";   // ▾: the terminal folds away
constexpr char kComZoneTip[] = "Click: COM port settings";
constexpr char kUnfoldTip[] = "Click: show the terminal";
constexpr char kFoldTip[] = "Click: hide the terminal";
// Serves both as the width of a glyph label and as the right margin of the panel under it, so
// panel text stops before the glyph.
constexpr int kGlyphWidth = 14;
constexpr char kHexFilter[] = "Firmware File (*.Hex)";
constexpr char kAllFilter[] = "All File (*)";
constexpr char kHexSuffix[] = "Hex";
constexpr char kHexFolder[] = "Hex";
constexpr int kTerminalHeight = 39;
constexpr int kBigButtonSize = 50;
constexpr int kBigButtonWidth = 75;
constexpr int kGap = 8;
constexpr int kPanelPadding = 8;

// The size is given in pixels, not points, because the controls are placed at fixed pixel
// positions and the text has to fit them at any screen resolution.
QFont WindowFont()
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

QFont LogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                      QStringLiteral("IPAGothic"), QStringLiteral("Monospace")});
    // If none of the listed families is installed, the hint still steers the font choice to a
    // fixed-pitch one, which keeps log columns aligned.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    return font;
}

QFont SendFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(13);
    return font;
}

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(Utf8(caption), parent);
    button->setObjectName(QLatin1String(name));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter pressed elsewhere in
    // the window could then click one of them, such as Download.
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(Utf8(caption), parent);
    label->setObjectName(QLatin1String(name));
    // These labels are in no layout, so they must take their text's size here; ArrangeTerminal
    // reads that width and height to place them.
    label->adjustSize();
    return label;
}

// Gives the first x past the widget, not its last pixel: x 7 and width 75 give 82.
int RightEdge(const QWidget* w)
{
    return w->x() + w->width();
}

} // namespace

TfrmDownload::TfrmDownload(QWidget* parent) : QDialog(parent), download_(*this)
{
    setObjectName(QStringLiteral("frmDownload"));
    setFont(WindowFont());
    // Points into download_, so the timer lives exactly as long as this window and must not be
    // deleted through this pointer.
    tmAutoStart = &download_.tmAutoStart;

    BuildTop();
    BuildTerminal();
    memoDownload = new QPlainTextEdit(this);
    memoDownload->setObjectName(QStringLiteral("memoDownload"));
    memoDownload->setFont(LogFont());
    memoDownload->setReadOnly(true);
    memoDownload->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoDownload->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoDownload->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_ = new GuiBatchedLog(memoDownload);
    // The main log's limit, the newest lines kept: a chatty boot loader would otherwise fill memory
    // within minutes.
    log_->SetLineLimit(kRecvLogLineLimit);
    // The log is written in batches, so the menu is given FlushLog to bring the text box up to
    // date with lines still waiting.
    auto* logMenu = new GuiLogMenu(memoDownload, [this] { FlushLog(); });
    logMenu->runFileDialog = RunFileDialog;
    BuildStatusBar();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Keeps the layout from imposing size limits of its own on the window; Fold and Unfold set
    // them instead.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->addWidget(pnlTop);
    column->addWidget(pnlRecv);
    // The stretch of 1 gives the log all the height left over by the three strips of fixed height.
    column->addWidget(memoDownload, 1);
    column->addWidget(sBar);

    dlgOpen = new QFileDialog(this);
    dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen->setFileMode(QFileDialog::ExistingFile);
    dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);

    connect(btnDownload, &QPushButton::clicked, this, [this] { btnDownloadClick(); });
    connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    // Has to come last, since it uses the buttons, the send field and log_ created above.
    FormCreate();
}

TfrmDownload::~TfrmDownload()
{
    // Needed when the window is destroyed while showing: by the time the base class hides it, this
    // class's hideEvent is no longer reached. The previous entry is put back only if this window
    // is still the current one, so that a view installed later is not displaced.
    if (linkViewInstalled_ && CurrentLinkView() == this)
        SetLinkView(nextLinkView_);
    if (replyTargetInstalled_ && CurrentReplyTarget() == &replyTarget_)
        SetReplyTarget(replyTarget_.next);
    if (frmDownload == this)
        frmDownload = nullptr;
}

void TfrmDownload::BuildTop()
{
    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(kTopHeight);

    pnlHex = new QLabel(pnlTop);
    pnlHex->setObjectName(QStringLiteral("pnlHex"));
    pnlHex->setFrameShape(QFrame::Panel);
    pnlHex->setFrameShadow(QFrame::Sunken);
    pnlHex->setIndent(4);
    pnlHex->setGeometry(88, 13, 462, 21);

    btnFile = MakeButton(pnlTop, "btnFile", kFileCaption);
    // 556 is the place at a window width of kClientWidth. ArrangeTop repeats the number and adds
    // the extra width to it, so the two must change together.
    btnFile->setGeometry(556, 8, kBigButtonWidth, kBigButtonSize);

    prgBar = new QProgressBar(pnlTop);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setTextVisible(false);
    prgBar->setGeometry(88, 42, 462, 8);

    btnDownload = MakeButton(pnlTop, "btnDownload", kDownloadCaption);
    btnDownload->setGeometry(7, 8, kBigButtonWidth, kBigButtonSize);
    btnDownload->setProperty("Tag", kDownloadIdle);

    // Shares its place with the progress bar, which spans y 42 to 50; being created later, it is
    // drawn on top. FormShow hides both.
    lblMsg = new QLabel(pnlTop);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    QPalette red = lblMsg->palette();
    red.setColor(QPalette::WindowText, QColor(kWarningTextColour));
    lblMsg->setPalette(red);
    lblMsg->move(96, 40);
}

void TfrmDownload::BuildTerminal()
{
    pnlRecv = new QWidget(this);
    pnlRecv->setObjectName(QStringLiteral("pnlRecv"));
    pnlRecv->setFixedHeight(kTerminalHeight);

    btnClear = MakeButton(pnlRecv, "btnClear", kLogClearCaption);
    btnClear->setGeometry(8, 6, 75, 25);
    btnSend = MakeButton(pnlRecv, "btnSend", kSendCaption);
    btnSend->setGeometry(96, 6, 75, 25);
    cmbSend = new QComboBox(pnlRecv);
    cmbSend->setObjectName(QStringLiteral("cmbSend"));
    cmbSend->setEditable(true);
    // The history grows only through AddSendHistory, never by Enter in the field.
    cmbSend->setInsertPolicy(QComboBox::NoInsert);
    cmbSend->setFont(SendFont());
    cmbSend->setGeometry(177, 6, 168, 25);
    cmbSend->installEventFilter(this);
    // Key presses in an editable combo box can arrive at the box or at its inner line edit, so
    // both are watched and eventFilter treats them alike.
    cmbSend->lineEdit()->installEventFilter(this);

    lblRstWait = MakeLabel(pnlRecv, "lblRstWait", kResetWaitCaption);
    edtRstWait = new QLineEdit(pnlRecv);
    edtRstWait->setObjectName(QStringLiteral("edtRstWait"));
    edtRstWait->setGeometry(557, 6, 46, 25);
    lblRstWaitUnit = MakeLabel(pnlRecv, "lblRstWaitUnit", kResetWaitUnit);
}

void TfrmDownload::BuildStatusBar()
{
    sBar = new QWidget(this);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setFixedHeight(kStatusBarHeight);
    // The bar's clicks, tool tips and size changes are all handled in eventFilter.
    sBar->installEventFilter(this);
    for (size_t i = 0; i < sBarPanel.size(); ++i) {
        auto* panel = new QLabel(sBar);
        panel->setObjectName(QStringLiteral("sBarPanel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setIndent(2);
        // Clicks go to the bar, which decides by their place.
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        sBarPanel[i] = panel;
    }
    sBarPanel[1]->setText(Utf8(kBitRateText));
    // The glyphs sit at the right end of the zones' panels, whose text keeps clear of them.
    for (QLabel** glyph : {&lblComZone, &lblFoldZone}) {
        *glyph = new QLabel(sBar);
        (*glyph)->setAlignment(Qt::AlignCenter);
        (*glyph)->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    lblComZone->setObjectName(QStringLiteral("lblComZone"));
    lblComZone->setText(Utf8(kComZoneGlyph));
    lblFoldZone->setObjectName(QStringLiteral("lblFoldZone"));
    lblFoldZone->setText(Utf8(kFoldedGlyph));
    sBarPanel[1]->setContentsMargins(0, 0, kGlyphWidth, 0);
    sBarPanel[3]->setContentsMargins(0, 0, kGlyphWidth, 0);
}

void TfrmDownload::FormCreate()
{
    setWindowTitle(Utf8(kCaption));
    loaderName = kLoaderName;
    log_->Clear();
    cmbSend->setEditText(QString());
    resize(kClientWidth, 231);
    ArrangeTop();
    // Replaces the designed position with one measured from the buttons: at kClientWidth the field
    // starts at 7 + 75 + 8 = 90 and is 556 - 90 - 16 = 450 wide. ArrangeTop keeps this left edge
    // and adjusts just the width.
    pnlHex->move(RightEdge(btnDownload) + kGap, pnlHex->y());
    pnlHex->resize(btnFile->x() - pnlHex->x() - 2 * kGap, pnlHex->height());
}

// Runs at each showing by the program, so every opening starts folded, idle and with the default
// reset wait, whatever was left from the last one.
void TfrmDownload::FormShow()
{
    download_.Reset();
    Fold();
    // FormCreate moves pnlHex after its call to ArrangeTop, so the bar is lined up with the field
    // here without depending on a resize.
    prgBar->setGeometry(pnlHex->x(), prgBar->y(), pnlHex->width(), prgBar->height());
    pnlRecv->hide();
    prgBar->hide();
    lblMsg->hide();

    pnlHex->clear();
    // A remembered file that has since gone is not shown, but the setting keeps its path, and
    // btnFileClick still opens at that folder.
    if (!appSettings.HexFile.isEmpty() && QFileInfo(appSettings.HexFile).isFile())
        pnlHex->setText(appSettings.HexFile);
    // The field was cleared above, so text in it means the file was found just now and its erase
    // pages can be counted.
    if (!pnlHex->text().isEmpty())
        download_.SetErasePageCount(CountErasePages(appSettings.HexFile));

    edtRstWait->setText(QString::number(kDefaultResetWaitMs));
    SetDownloadState(kDownloadIdle);
    SetButtonCaption(Utf8(kDownloadCaption), false);
    btnDownload->setFocus();
}

void TfrmDownload::btnFileClick()
{
    dlgOpen->setNameFilters({Utf8(kHexFilter), Utf8(kAllFilter)});
    dlgOpen->selectNameFilter(Utf8(kHexFilter));
    dlgOpen->setDefaultSuffix(Utf8(kHexSuffix));
    if (appSettings.HexFile.isEmpty()) {
        // The folder name is appended as it is, so this relies on AppFolder() ending with a
        // separator.
        dlgOpen->setDirectory(AppFolder() + Utf8(kHexFolder));
        dlgOpen->selectFile(QString());
    } else {
        dlgOpen->setDirectory(QFileInfo(appSettings.HexFile).absolutePath());
        dlgOpen->selectFile(appSettings.HexFile);
    }
    // A cancelled dialog gives no value; the field, the setting and the erase page count then stay
    // as they were.
    if (const std::optional<QString> chosen = RunFileDialog(*dlgOpen)) {
        // Stored as an absolute path so that it does not depend on the working directory of a
        // later run.
        const QString path = QFileInfo(*chosen).absoluteFilePath();
        pnlHex->setText(path);
        appSettings.HexFile = path;
        download_.SetErasePageCount(CountErasePages(appSettings.HexFile));
    }
    btnDownload->setFocus();
}

void TfrmDownload::btnClearClick()
{
    log_->Clear();
}

// Sends the field's text converted to CP932 and then records it in the history. An empty field, or
// a line refused during a transfer, is neither sent nor recorded.
void TfrmDownload::btnSendClick()
{
    const QString text = cmbSend->currentText();
    if (text.isEmpty())
        return;
    // A line typed in the middle of the HEX lines would reach the boot loader as part of the image.
    if (download_.TransferRunning())
        return;
    SendCommand(ToCp932(text));
    AddSendHistory();
}

// Enter moves the focus to the Send button without sending anything. The result tells eventFilter
// whether to swallow the key; false lets normal typing through.
bool TfrmDownload::cmbSendKeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    btnSend->setFocus();
    return true;
}

// Adds the text at the end of the list unless an identical entry, compared with case, is already
// there; a repeated line keeps its old place.
void TfrmDownload::AddSendHistory()
{
    const QString text = cmbSend->currentText();
    for (int i = 0; i < cmbSend->count(); ++i) {
        if (cmbSend->itemText(i) == text)
            return;
    }
    cmbSend->addItem(text);
    cmbSend->setEditText(text);
}

// Panels 0 and 1 open the COM settings, panel 2 does nothing, and panel 3 onwards folds or unfolds
// the terminal, with any mouse button. With edges at 120 and 220, x = 50 opens the settings, 150
// and 220 do nothing, and 230 toggles. The edges are read from the panels because panel 0 can
// grow: 30 pixels more move them to 150 and 250.
void TfrmDownload::sBarMouseUp(Qt::MouseButton, int x)
{
    // The designed panel widths put these edges at 120 and 220.
    const int comEdge = RightEdge(sBarPanel[1]);
    const int foldEdge = RightEdge(sBarPanel[2]);
    if (x < comEdge) {
        if (comSettingsCommand)
            comSettingsCommand();
    } else if (x > foldEdge) {
        // isHidden() reports the panel's own state, whereas isVisible() would also be false
        // whenever the window itself is not showing.
        if (pnlRecv->isHidden())
            Unfold();
        else
            Fold();
    }
}

// Must use the same edges as sBarMouseUp, or the tip would promise something the click does not
// do. The empty string for the middle zone makes eventFilter hide any tip.
QString TfrmDownload::StatusBarTip(int x) const
{
    if (x < RightEdge(sBarPanel[1]))
        return Utf8(kComZoneTip);
    if (x > RightEdge(sBarPanel[2]))
        return Utf8(pnlRecv->isHidden() ? kUnfoldTip : kFoldTip);
    return QString();
}

void TfrmDownload::tmAutoStartTimer()
{
    download_.tmAutoStartTimer();
}

// Fixes the window at its present width and the height of the two remaining strips, so the user
// cannot resize it while folded. A width chosen while unfolded is kept.
void TfrmDownload::Fold()
{
    lblFoldZone->setText(Utf8(kFoldedGlyph));
    pnlRecv->hide();
    memoDownload->hide();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(width() > 0 ? width() : kClientWidth, FoldedHeight());
}

void TfrmDownload::Unfold()
{
    lblFoldZone->setText(Utf8(kUnfoldedGlyph));
    pnlRecv->show();
    memoDownload->show();
    // The limits have to be loosened before the resize below, because the fixed size set by Fold
    // would otherwise hold the height down.
    setMinimumSize(kClientWidth / 2, FoldedHeight() + kTerminalHeight);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width(), kUnfoldedHeight);
}

// Both strips have fixed heights, so the sum is right even before the layout has run.
int TfrmDownload::FoldedHeight() const
{
    return pnlTop->height() + sBar->height();
}

// A panel number outside the bar gives an empty string.
QString TfrmDownload::StatusText(int panel) const
{
    if (panel < 0 || panel >= static_cast<int>(sBarPanel.size()))
        return QString();
    return sBarPanel[static_cast<size_t>(panel)]->text();
}

void TfrmDownload::FlushLog()
{
    log_->Flush();
}

void TfrmDownload::ArrangeTop()
{
    // pnlHex and btnFile keep their distance to the right edge.
    const int right = width() - kClientWidth;
    btnFile->move(556 + right, btnFile->y());
    // With the field at x 90, a window 100 pixels wider than designed puts btnFile at 656 and
    // makes the field 656 - 90 - 16 = 550 wide. In a very narrow window the difference could go
    // below zero, hence the clamp.
    pnlHex->resize(std::max(0, btnFile->x() - pnlHex->x() - 2 * kGap), pnlHex->height());
    prgBar->setGeometry(pnlHex->x(), prgBar->y(), pnlHex->width(), prgBar->height());
}

void TfrmDownload::ArrangeTerminal()
{
    const int right = width() - kClientWidth;
    edtRstWait->move(557 + right, edtRstWait->y());
    // Centres the label on the 25 pixel row that starts at y 6: a label 15 high goes to 6 + (25 -
    // 15) / 2 = 11. It ends 4 pixels before the field, so a longer caption grows to the left.
    lblRstWait->move(edtRstWait->x() - lblRstWait->width() - 4, 6 + (25 - lblRstWait->height()) / 2);
    lblRstWaitUnit->move(RightEdge(edtRstWait) + 4, 6 + (25 - lblRstWaitUnit->height()) / 2);
}

void TfrmDownload::ArrangeStatusBar()
{
    // Panel 0 grows with a long port name; the last panel takes what is left.
    int x = 0;
    for (size_t i = 0; i < sBarPanel.size(); ++i) {
        QLabel* panel = sBarPanel[i];
        int w = kPanelWidths[i];
        // Panel 0 never gets narrower than its designed width, so the click zones keep at least
        // their usual size with a short or empty text.
        if (i == 0)
            w = std::max(w, panel->fontMetrics().horizontalAdvance(panel->text()) + kPanelPadding);
        if (i + 1 == sBarPanel.size())
            w = std::max(w, sBar->width() - x);
        panel->setGeometry(x, 0, w, sBar->height());
        x += w;
    }
    // Placed after the loop because the panels' final edges are needed; the 2 pixels keep the
    // glyph off the sunken frame.
    lblComZone->setGeometry(RightEdge(sBarPanel[1]) - kGlyphWidth - 2, 0, kGlyphWidth, sBar->height());
    lblFoldZone->setGeometry(RightEdge(sBarPanel[3]) - kGlyphWidth - 2, 0, kGlyphWidth, sBar->height());
}

void TfrmDownload::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ArrangeTop();
    ArrangeTerminal();
    ArrangeStatusBar();
}

void TfrmDownload::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example on restoring a minimised
    // window. Running FormShow then would reset a transfer in progress.
    if (event->spontaneous())
        return;
    // The flag guards against installing twice, which would make the window its own successor in
    // the chain.
    if (!linkViewInstalled_) {
        nextLinkView_ = CurrentLinkView();
        SetLinkView(this);
        linkViewInstalled_ = true;
    }
    if (!replyTargetInstalled_) {
        // The successor is stored before the target is installed, so the chain is complete from
        // the moment it becomes current.
        replyTarget_.next = CurrentReplyTarget();
        replyTarget_.shown = true;
        SetReplyTarget(&replyTarget_);
        replyTargetInstalled_ = true;
    }
    ShowLinkStatus();
    FormShow();
}

void TfrmDownload::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Minimising also arrives here as a spontaneous event and must not abandon a running transfer.
    if (event->spontaneous())
        return;
    download_.Abandon();
    if (linkViewInstalled_) {
        // If another view has been installed since, it stays current; putting nextLinkView_ back
        // would throw it out.
        if (CurrentLinkView() == this)
            SetLinkView(nextLinkView_);
        linkViewInstalled_ = false;
        nextLinkView_ = nullptr;
    }
    if (replyTargetInstalled_) {
        replyTarget_.shown = false;
        if (CurrentReplyTarget() == &replyTarget_)
            SetReplyTarget(replyTarget_.next);
        replyTargetInstalled_ = false;
        replyTarget_.next = nullptr;
    }
}

// During a transfer the close box keeps the window open and goes through reject(), so it acts just
// like Escape.
void TfrmDownload::closeEvent(QCloseEvent* event)
{
    if (download_.TransferRunning()) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmDownload::reject()
{
    if (download_.TransferRunning()) {
        // The window stays while the file is being sent; stopping half way is the user's choice, and
        // the Download button asks for it.
        if (DownloadState() == kDownloadSending)
            download_.btnDownloadClick();
        return;
    }
    QDialog::reject();
}

bool TfrmDownload::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sBar && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        sBarMouseUp(mouse->button(), static_cast<int>(mouse->position().x()));
        return true;
    }
    // cmbSend is dereferenced for whatever object is watched, so it must be set before the first
    // filter is installed; BuildTerminal does so, and runs before BuildStatusBar.
    if ((watched == cmbSend || watched == cmbSend->lineEdit()) && event->type() == QEvent::KeyPress)
        return cmbSendKeyDown(static_cast<QKeyEvent*>(event)->key());
    // The layout can resize the bar separately from the window's own resizeEvent, so the panels
    // are placed again here. The event is not consumed and still reaches the bar.
    if (watched == sBar && event->type() == QEvent::Resize)
        ArrangeStatusBar();
    if (watched == sBar && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = StatusBarTip(help->pos().x());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, sBar);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
