/*
 * Builds the remote setup window, lays it out and turns its clicks and the device's reply lines
 * into actions. The constructor creates the panel, the grid and the status bar first and calls
 * FormCreate last, which fills the grid and ends in FitRfPanel and ArrangeWindow, the pair that
 * lays the window out. Button handlers send commands; the answers come back through HandleRfStatus
 * and HandleSetupReply, which update the widgets and pass slot reports to ApplySlotReport. Tags
 * kept as properties on the panel and the check boxes tell whether the PID row shows and whether a
 * status line is changing a mark. Pairing and channel change share one message box, which is
 * placed under the grid's current row.
 */
#include "gui/R_Setup.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "gui/GuiStyle.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/SpokenName.h"
#include "config/DeviceModel.h"
#include "gui/GuiSound.h"
#include "link/Link.h"
#include "link/RecvThread.h"
#include "link/ReplyRouter.h"
#include "config/Settings.h"
#include "setup/DeviceListFile.h"
#include "setup/RfStatus.h"
#include "setup/SetupCommands.h"
#include "setup/SetupReply.h"

TfrmSetup* frmSetup = nullptr;

namespace {

const QString kCaption = QStringLiteral("Remocon Setup");
const QString kFontFamily = QStringLiteral("Tahoma");
constexpr int kFontPixelSize = 13;
// Name of the dynamic property that holds a widget's tag. Both tag readers use toInt(), so a
// widget without the property reads as 0.
const char kTag[] = "Tag";

// Designed places and sizes.
constexpr int kClientWidth = 404;
constexpr int kRfPanelHeight = 101;
constexpr int kGridHeight = 168;
constexpr QRect kBtnRFchRect(185, 32, 92, 25);
constexpr QPoint kCmbRFchPlace(125, 33);
constexpr int kCmbRFchWidth = 55;
constexpr QRect kBtnPairingRect(8, 32, 64, 25);
constexpr QPoint kLblMyDevIDPlace(8, 4);
constexpr QRect kBtnCloseRFRect(338, 70, 57, 23);
constexpr QRect kBtnPIDRect(8, 71, 41, 24);
constexpr QPoint kEdtPIDPlace(55, 71);
constexpr int kEdtPIDWidth = 69;
constexpr QPoint kCkRFackPlace(140, 75);
constexpr QPoint kCkRFchkPlace(192, 75);
constexpr int kPanelBelowMargin = 8; // below the lowest row of buttons shown
// btnCloseRF keeps its distance to the panel's right and bottom edges.
constexpr int kCloseRightGap = kClientWidth - kBtnCloseRFRect.x() - kBtnCloseRFRect.width();
// The gap comes out as 101 - 70 - 23 = 8, and the right-hand one as 404 - 338 - 57 = 9.
// ArrangeWindow subtracts both from the panel's current size, so moving the designed rectangle
// moves the button in either panel height.
constexpr int kCloseBottomGap = kRfPanelHeight - kBtnCloseRFRect.y() - kBtnCloseRFRect.height();

// These texts stand in the window until a status line brings the real ID, PID and channel list.
// HandleRfStatus replaces each one separately, so one may remain while the others are already
// real.
const QString kDesignedDevIdCaption = QStringLiteral("V-QX-PLNW DevID: XXXX-XXXX");
const QString kDevIdJoin = QStringLiteral(" DevID: ");
const QString kDesignedPid = QStringLiteral("8341-0100");
const QString kDesignedChannelItem = QStringLiteral("15ch");

// The grid.
constexpr int kGridRowHeight = 18;
constexpr int kCommentsWidthReserve = 30;
// Indexed by Column from kColRNo to kColRch. The comments column has no entry because
// ArrangeWindow works its width out, so loops over this array must stop at kColRch.
const int kColumnWidths[] = {34, 60, 80, 36};
const char* const kHeadings[] = {"RNo.", "Condition", "Device ID", "Rch", "Comments"};
const QColor kCream(0xFF, 0xFB, 0xF0);
const QColor kButtonText(kAccentTextColour); // the buttons that start an exchange with the remotes

// The message box's top below the top of the current row on screen: the row stays in sight.
constexpr int kMsgBoxBelowRowTop = 24;

// One more than QRect::bottom() would give: the first pixel row below the widget. For btnPairing
// that is 32 + 25 = 57.
int BottomEdge(const QWidget* w)
{
    return w->y() + w->height();
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const char* caption, const QRect& rect,
                             bool blueText)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QString::fromLatin1(caption));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setGeometry(rect);
    if (blueText) {
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, kButtonText);
        button->setPalette(p);
    }
    return button;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption, const QPoint& place)
{
    auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QLatin1String(name));
    box->move(place);
    box->adjustSize();
    // A tag of 0 means that a change of the mark is treated as the user's and sends a command.
    box->setProperty(kTag, 0);
    return box;
}

QTableWidgetItem* RowNumberItem(int r)
{
    // Pads to three digits with zeros: 7 becomes "007" and 100 stays "100".
    auto* item = new QTableWidgetItem(QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0')));
    // With no flags the cell is disabled, so a click on it does not make it the current cell. This
    // fits the other code, which keeps the selection at kColCondition or further right.
    item->setFlags(Qt::NoItemFlags);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(QColor(0xE4, 0xE8, 0xEC));
    item->setForeground(QColor(0x20, 0x28, 0x30));
    return item;
}

QTableWidgetItem* ListItem(int c)
{
    auto* item = new QTableWidgetItem;
    if (c == TfrmSetup::kColComments) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setTextAlignment(Qt::AlignCenter);
    }
    return item;
}

} // namespace

TfrmSetup::TfrmSetup(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint)
{
    setObjectName(QStringLiteral("frmSetup"));
    // Tahoma where there is one; otherwise a font of a similar width, so the designed places fit.
    QFont font;
    font.setFamilies({kFontFamily, QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("IPAPGothic")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixelSize);
    setFont(font);
    playSound = [](const QString& path) { PlaySound(path); };

    BuildRfPanel();
    BuildGrid();
    sBar = new QStatusBar(this);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setSizeGripEnabled(false);
    sBarPanel_ = new QLabel(sBar);
    sBarPanel_->setTextFormat(Qt::PlainText);
    sBar->addWidget(sBarPanel_, 1);
    // Must come last: FormCreate ends in FitRfPanel, which uses the buttons, the grid and the
    // status bar without testing them for null.
    FormCreate();
}

TfrmSetup::~TfrmSetup()
{
    // The shared pointer is cleared only if it names this window, so destroying another instance
    // leaves it intact.
    if (frmSetup == this)
        frmSetup = nullptr;
}

void TfrmSetup::BuildRfPanel()
{
    pnlRF = new QFrame(this);
    pnlRF->setObjectName(QStringLiteral("pnlRF"));
    pnlRF->setGeometry(0, 0, kClientWidth, kRfPanelHeight);
    pnlRF->setProperty(kTag, 0);
    // A frame ignores double clicks, and an ignored one travels up to the dialog, whose handler
    // closes the window. The filter catches it first and switches the PID row instead.
    pnlRF->installEventFilter(this);

    btnRFch = MakeSpeedButton(pnlRF, "btnRFch", "RFch Change", kBtnRFchRect, true);
    cmbRFch = new QComboBox(pnlRF);
    cmbRFch->setObjectName(QStringLiteral("cmbRFch"));
    cmbRFch->addItem(kDesignedChannelItem);
    cmbRFch->setCurrentIndex(0);
    cmbRFch->move(kCmbRFchPlace);
    cmbRFch->resize(kCmbRFchWidth, cmbRFch->sizeHint().height());
    SetSpokenName(cmbRFch, QStringLiteral("RF channel"));
    btnPairing = MakeSpeedButton(pnlRF, "btnPairing", "Pairing", kBtnPairingRect, true);

    lblMyDevID = new QLabel(kDesignedDevIdCaption, pnlRF);
    lblMyDevID->setObjectName(QStringLiteral("lblMyDevID"));
    lblMyDevID->setTextFormat(Qt::PlainText);
    QFont bold = font();
    bold.setBold(true);
    lblMyDevID->setFont(bold);
    lblMyDevID->move(kLblMyDevIDPlace);
    lblMyDevID->resize(kClientWidth - kLblMyDevIDPlace.x(), lblMyDevID->sizeHint().height());

    btnCloseRF = new QPushButton(QStringLiteral("Close"), pnlRF);
    btnCloseRF->setObjectName(QStringLiteral("btnCloseRF"));
    btnCloseRF->setGeometry(kBtnCloseRFRect);

    btnPID = MakeSpeedButton(pnlRF, "btnPID", "PID", kBtnPIDRect, false);
    edtPID = new QLineEdit(kDesignedPid, pnlRF);
    edtPID->setObjectName(QStringLiteral("edtPID"));
    edtPID->move(kEdtPIDPlace);
    edtPID->resize(kEdtPIDWidth, kBtnPIDRect.height());
    SetSpokenName(edtPID, QStringLiteral("PID value"));
    ckRFack = MakeCheckBox(pnlRF, "ckRFack", "Ack", kCkRFackPlace);
    ckRFchk = MakeCheckBox(pnlRF, "ckRFchk", "Chk", kCkRFchkPlace);

    connect(btnCloseRF, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnPairing, &QToolButton::clicked, this, [this] { btnPairingClick(); });
    connect(btnRFch, &QToolButton::clicked, this, [this] { btnRFchClick(); });
    connect(btnPID, &QToolButton::clicked, this, [this] { btnPIDClick(); });
    // Every change of the check mark, by the user or by code, as the box's click event would.
    connect(ckRFack, &QCheckBox::toggled, this, [this] { ckRFackClick(); });
    connect(ckRFchk, &QCheckBox::toggled, this, [this] { ckRFchkClick(); });
}

void TfrmSetup::BuildGrid()
{
    sGrid = new QTableWidget(this);
    sGrid->setObjectName(QStringLiteral("sGrid"));
    sGrid->setGeometry(0, kRfPanelHeight, kClientWidth, kGridHeight);
    QPalette p = sGrid->palette();
    p.setColor(QPalette::Base, kCream);
    p.setColor(QPalette::Text, Qt::black);
    sGrid->setPalette(p);
    sGrid->setShowGrid(true);
    sGrid->setWordWrap(false);
    sGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // With the triggers off, a click or a key does not open an editor by itself, although ListItem
    // makes the comment cells editable.
    sGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sGrid->verticalHeader()->hide();
    sGrid->verticalHeader()->setMinimumSectionSize(kGridRowHeight);
    sGrid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    sGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    sGrid->horizontalHeader()->setHighlightSections(false);
    sGrid->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter sits on the viewport because that is the widget of a table view that receives the
    // mouse presses, not the table itself.
    sGrid->viewport()->installEventFilter(this);
    SetSpokenName(sGrid, QStringLiteral("Device ID list"));
    // Tab goes on to the next control; the arrow keys move between the cells.
    sGrid->setTabKeyNavigation(false);
    // The signal gives the row first and counts from 0, while sGridSelectCell takes the column
    // first and counts rows from 1. The top row's Condition cell arrives as (0, 1) and is passed
    // on as (1, 1); no current cell (-1) gives row 0.
    connect(sGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { sGridSelectCell(column, row + 1); });
    // A comment cell changed by anything but SetCell was typed by the user.
    connect(sGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!settingCell_ && item->column() == kColComments && item->row() < kRows)
            commentTyped_[static_cast<size_t>(item->row())] = true;
    });
}

void TfrmSetup::FormCreate()
{
    setWindowTitle(kCaption);
    sGrid->setColumnCount(kColComments + 1);
    sGrid->setRowCount(kRows);
    QStringList headings;
    for (const char* heading : kHeadings)
        headings << QString::fromLatin1(heading);
    sGrid->setHorizontalHeaderLabels(headings);
    // The rows are named too (the heading is hidden): a screen reader says the remote with a cell.
    QStringList rowHeadings;
    for (int r = 1; r <= kRows; ++r)
        rowHeadings << QStringLiteral("Remote %1").arg(r);
    sGrid->setVerticalHeaderLabels(rowHeadings);
    // The comments column takes the rest of the width when the window is arranged.
    for (int c = kColRNo; c <= kColRch; ++c)
        sGrid->setColumnWidth(c, kColumnWidths[c]);
    // Putting an item into the grid raises itemChanged, which the handler from BuildGrid would
    // take for typing and mark the row's comment as the user's. The block lasts until the method
    // returns.
    QSignalBlocker quiet(sGrid);
    for (int r = 1; r <= kRows; ++r) {
        sGrid->setItem(r - 1, kColRNo, RowNumberItem(r));
        for (int c = kColCondition; c <= kColComments; ++c)
            sGrid->setItem(r - 1, c, ListItem(c));
    }
    FitRfPanel();
}

// ---- Tags ----

int TfrmSetup::RfPanelTag() const
{
    return pnlRF->property(kTag).toInt();
}

int TfrmSetup::CheckBoxTag(const QCheckBox* box) const
{
    return box->property(kTag).toInt();
}

// ---- Window events ----

void TfrmSetup::showEvent(QShowEvent* event)
{
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored. Running FormShow again then would reload the list and move the selection while
    // the user is working.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmSetup::FormShow()
{
    pnlRF->setVisible(true);
    sGrid->setVisible(true);
    SelectCell(kColCondition, 1);
    LoadDeviceList();
    btnCloseRF->setFocus();
    // Each opening sets the PID row from the service mode, so a row switched by double click in an
    // earlier session does not carry over.
    pnlRF->setProperty(kTag, serviceMode ? 1 : 0);
    FitRfPanel();
    // Comes after FitRfPanel because centring uses the window's size, which depends on whether the
    // PID row shows.
    CentreOverMainWindow();
}

void TfrmSetup::FormClose()
{
    // Must run before the save: text still in an open cell editor is not yet in the cell.
    CommitTypedComment();
    SaveDeviceList();
}

// A comment still being typed counts: taking the current cell away and back ends the editing and
// keeps the text.
void TfrmSetup::CommitTypedComment()
{
    const QModelIndex current = sGrid->currentIndex();
    if (!current.isValid() || current.column() != kColComments)
        return;
    // Keeps the two moves of the current cell from reaching sGridSelectCell, which would otherwise
    // act on a selection the user never made.
    const QSignalBlocker quiet(sGrid);
    sGrid->setCurrentIndex(QModelIndex());
    sGrid->setCurrentIndex(current);
}

void TfrmSetup::done(int result)
{
    // Close, Escape and the title bar's button reach this method through QDialog's reject(). The
    // test has to come before QDialog::done, which hides the window; a call on a window already
    // hidden does not save again.
    if (isVisible())
        FormClose();
    QDialog::done(result);
}

void TfrmSetup::btnCloseClick()
{
    close();
}

void TfrmSetup::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    btnCloseClick();
}

bool TfrmSetup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnlRF && event->type() == QEvent::MouseButtonDblClick) {
        pnlRFDblClick();
        return true;
    }
    // sGrid is tested because the panel's filter is installed before BuildGrid runs, so a panel
    // event can arrive while there is no grid yet.
    if (sGrid && watched == sGrid->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // A right click acts on the current cell and does not move it.
            sGridMouseDown(mouse->button());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSetup::pnlRFDblClick()
{
    pnlRF->setProperty(kTag, RfPanelTag() == 0 ? 1 : 0);
    FitRfPanel();
}

void TfrmSetup::FitRfPanel()
{
    const bool pidRow = RfPanelTag() != 0;
    // With the PID row the height is 71 + 24 + 8 = 103, without it 32 + 25 + 8 = 65.
    const int height = (pidRow ? BottomEdge(btnPID) : BottomEdge(btnPairing)) + kPanelBelowMargin;
    for (QWidget* w : {static_cast<QWidget*>(btnPID), static_cast<QWidget*>(edtPID),
                       static_cast<QWidget*>(ckRFack), static_cast<QWidget*>(ckRFchk)})
        w->setVisible(pidRow);
    pnlRF->resize(pnlRF->width(), height);
    // At least the designed size; a taller or wider window gives the grid the room.
    const int barHeight = sBar->sizeHint().height();
    setMinimumSize(kClientWidth, height + kGridHeight + barHeight);
    // Builds the height from its parts so that a change of the panel changes the window with it:
    // with the grid at 168, showing the PID row adds 103 - 65 = 38 pixels.
    resize(std::max(width(), kClientWidth), height + std::max(sGrid->height(), kGridHeight) + barHeight);
    // Called directly because resize() sends no immediate event when the size stays the same or
    // the window is hidden, yet the panel may have changed.
    ArrangeWindow();
}

void TfrmSetup::ArrangeWindow()
{
    // A resize can arrive during construction, before the three parts exist.
    if (!pnlRF || !sGrid || !sBar)
        return;
    const int panelHeight = pnlRF->height();
    const int barHeight = sBar->sizeHint().height();
    pnlRF->setGeometry(0, 0, width(), panelHeight);
    // The button follows the panel's lower edge: its top is at 72 in the 103 pixel panel and at 34
    // in the 65 pixel one.
    btnCloseRF->move(width() - kCloseRightGap - btnCloseRF->width(),
                     panelHeight - kCloseBottomGap - btnCloseRF->height());
    lblMyDevID->resize(width() - kLblMyDevIDPlace.x(), lblMyDevID->height());
    sGrid->setGeometry(0, panelHeight, width(), std::max(0, height() - panelHeight - barHeight));
    sBar->setGeometry(0, height() - barHeight, width(), barHeight);
    // The comments take the width the other columns leave.
    int used = 0;
    for (int c = kColRNo; c <= kColRch; ++c)
        used += sGrid->columnWidth(c);
    // At the designed width the first four columns take 34 + 60 + 80 + 36 = 210, which leaves 404
    // - 30 - 210 = 164. The lower bound of 34 keeps the column usable if the user drags the others
    // wide.
    sGrid->setColumnWidth(kColComments, std::max(kColumnWidths[0], sGrid->width() - kCommentsWidthReserve - used));
}

void TfrmSetup::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ArrangeWindow();
}

void TfrmSetup::CentreOverMainWindow()
{
    const QWidget* mainWindow = parentWidget();
    if (!mainWindow)
        return;
    const QRect over = mainWindow->window()->frameGeometry();
    const QSize outer = frameGeometry().size();
    // Half the difference in size goes on either side: a 404 wide frame over a 1000 wide one at x
    // = 100 lands at 100 + 298 = 398. A dialog larger than the main window sticks out equally on
    // both sides.
    move(over.x() + (over.width() - outer.width()) / 2, over.y() + (over.height() - outer.height()) / 2);
}

void TfrmSetup::PlaceMsgBox()
{
    const int row = sGrid->currentRow();
    if (!frmMsgBox || row < 0)
        return;
    const QRect cell = sGrid->visualRect(sGrid->model()->index(row, kColCondition));
    const QPoint onScreen = sGrid->viewport()->mapToGlobal(cell.topLeft());
    // Only the height changes; the box keeps its horizontal place. Rows are 18 pixels high, so an
    // offset of 24 leaves a gap of 6 below the row.
    frmMsgBox->move(frmMsgBox->x(), onScreen.y() + kMsgBoxBelowRowTop);
}

// ---- Status bar, log and cues ----

void TfrmSetup::ShowStatus(const QString& text)
{
    sBarPanel_->setText(text);
}

QString TfrmSetup::StatusText() const
{
    return sBarPanel_->text();
}

void TfrmSetup::Log(const QByteArray& line)
{
    if (appendMainLog)
        appendMainLog(ReplyDisplayText(line));
}

void TfrmSetup::Play(const QString& path)
{
    if (playSound)
        playSound(path);
}

// ---- RF status ----

void TfrmSetup::SetCheckedQuietly(QCheckBox* box, bool checked)
{
    // setChecked raises toggled before it returns, so the tag must be 1 around the call. Without
    // it a status line would be answered with an Ack or Chk command and start another re-read.
    box->setProperty(kTag, 1);
    box->setChecked(checked);
    box->setProperty(kTag, 0);
}

void TfrmSetup::HandleRfStatus(const QByteArray& line)
{
    const RfStatus status = ParseRfStatus(line);
    if (status.channels) {
        cmbRFch->clear();
        cmbRFch->addItems(status.channels->items);
        cmbRFch->setCurrentIndex(status.channels->selected);
    }
    if (status.ack)
        SetCheckedQuietly(ckRFack, *status.ack);
    if (status.chk)
        SetCheckedQuietly(ckRFchk, *status.chk);
    if (status.pid)
        edtPID->setText(*status.pid);
    if (status.deviceId) {
        lblMyDevID->setText(QString::fromLatin1(deviceName) + kDevIdJoin + *status.deviceId);
        // The answer to "Version:F" can end its wait with the ACK alone, so the status may come
        // after the list was read under the previous ID: read this device's comments instead,
        // once the reply has been handled.
        QString path;
        // The same test is made again inside the deferred call, because by then the window may
        // have closed or the list for this ID may have been read.
        if (isVisible() && GetListFileName(path) && path != listFileShown_) {
            RunOutsideHandOver(this, [this] {
                QString now;
                if (isVisible() && GetListFileName(now) && now != listFileShown_)
                    RestoreComments(now);
            });
        }
    }
    // Comes after the widgets are set: during a re-read it records the status and wakes the wait
    // in RereadDevice, whose caller then reports the outcome. At other times it does nothing.
    NoteRereadStatus(status);
    SetReplySeen();
    if (serviceMode)
        Log(line);
}

// ---- Setup replies ----

void TfrmSetup::HandleSetupReply(const QByteArray& line)
{
    const SetupReply reply = ParseSetupReply(line);
    switch (reply.kind) {
    case SetupReply::Kind::Ignored:
        return;
    case SetupReply::Kind::Already:
        Play(soundCues.soundChord);
        Log(line);
        return;
    case SetupReply::Kind::RemoteKey:
        Play(soundCues.soundChimesW10);
        Log(line);
        // Selects the first row whose ID text equals the reported one. A remote that is not in the
        // list leaves the selection alone.
        for (int r = 1; r <= kRows; ++r) {
            if (Cell(kColDeviceId, r) == reply.remoteId) {
                // Keeps the user's column, but lifts the row number column (0) or no column (-1)
                // to kColCondition.
                SelectCell(std::max<int>(kColCondition, sGrid->currentColumn()), r);
                break;
            }
        }
        return;
    case SetupReply::Kind::Slot:
        break;
    }

    ApplySlotReport(reply.slot, line);
}

// The waiting notice becomes one with OK once the first remote has answered.
void TfrmSetup::RevealFollowUp(const QString& text)
{
    if (!frmMsgBox)
        return;
    // isHidden() gives the button's own state, so the notice is changed once; later remotes find
    // the button shown. The box is still placed again below, since ApplySlotReport has just
    // selected the row of the remote that answered.
    if (frmMsgBox->btnYes->isHidden())
        frmMsgBox->RevealOk(text);
    PlaceMsgBox();
}

// ---- Pairing, channel, PID and options ----

void TfrmSetup::btnPairingClick()
{
    PairRemotes();
}

void TfrmSetup::btnRFchClick()
{
    ChangeRemoteChannel();
}

void TfrmSetup::PairRemotes()
{
    SendCommand(kPairingOpen);
    // Created on first use and then shared by both exchanges. Its parent is this window's parent,
    // so it is not deleted together with this window.
    if (!frmMsgBox)
        frmMsgBox = new TfrmMsgBox(parentWidget());
    frmMsgBox->Prepare(TfrmMsgBox::kNotice, PairingCaption(), PairingNotice());
    PlaceMsgBox();
    // exec() runs its own event loop, so slot lines keep arriving and filling the grid while the
    // notice is open. Its result is not used: however the box is closed, the exchange is ended
    // next.
    frmMsgBox->exec();
    SendCommand(kExchangeClose);
}

void TfrmSetup::ChangeRemoteChannel()
{
    SendCommand(kChannelChangeOpen);
    // Read once, before the waits: a status line that arrives meanwhile refills the combo box, and
    // CheckChannel must compare the device with the channel that was asked for.
    const int channel = RfChannelOfChoice(cmbRFch->currentText());
    SendCommand(RfChannelCommand(channel));
    WaitReply(kChannelWaitMs);
    if (!frmMsgBox)
        frmMsgBox = new TfrmMsgBox(parentWidget());
    frmMsgBox->Prepare(TfrmMsgBox::kNotice, ChannelChangeCaption(), ChannelChangeNotice());
    // Must precede PlaceMsgBox, which puts the box under the current row; here that is the first
    // row.
    SelectCell(std::max<int>(kColCondition, sGrid->currentColumn()), 1);
    PlaceMsgBox();
    frmMsgBox->exec();
    SendCommand(kExchangeClose);
    // The re-read starts only after the exchange has been closed, and its result goes to the
    // status bar.
    CheckChannel(channel);
}

void TfrmSetup::btnPIDClick()
{
    // No re-read follows, unlike after a channel or option change; the field changes again when a
    // status line carries a PID.
    SendCommand(PidCommand(edtPID->text()));
}

void TfrmSetup::ckRFackClick()
{
    if (CheckBoxTag(ckRFack) != 0)
        return;
    // toggled comes after the change, so isChecked() is already the state the user wants.
    // CheckOption notes that state before its re-read, because the status line may set the box
    // back to what the device holds.
    SendCommand(ckRFack->isChecked() ? kAckOn : kAckOff);
    CheckOption(ckRFack, QStringLiteral("Ack"));
}

void TfrmSetup::ckRFchkClick()
{
    // The tag belongs to this box alone, so a status line setting Ack does not silence a change of
    // Chk.
    if (CheckBoxTag(ckRFchk) != 0)
        return;
    SendCommand(ckRFchk->isChecked() ? kChkOn : kChkOff);
    CheckOption(ckRFchk, QStringLiteral("Chk"));
}
