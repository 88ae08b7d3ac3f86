/*
 * Shows a small frameless dialog with three choices and a Set button, and ends with 1 for Set or 2
 * for anything else. The tag must be set before showing, since showEvent calls FormShow, which
 * uses it to decide whether the group appears and then fits the panel, the window and the close
 * button together. The click handlers only end the dialog; the chosen radio button stays checked
 * and can be read afterwards.
 */
#include "gui/R_PopupMenu.h"

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QToolButton>

TfrmPopupMenu* frmPopupMenu = nullptr;

namespace {

const QString kFontFamily = QStringLiteral("Tahoma");
constexpr int kFontPixelSize = 13;

const QColor kFrameColour(0x00, 0x00, 0xFF); // blue: shows as the 2-pixel frame
const QColor kPanelColour(0xA6, 0xCA, 0xF0); // sky blue
const QColor kPanelText(0x10, 0x20, 0x2C);

// Designed places and sizes.
constexpr int kBevel = 2;
constexpr QSize kCloseSize(18, 18);
constexpr int kCloseRightGap = 3;
constexpr int kCloseTopGap = 2;
constexpr QSize kGroupSize(101, 129);
constexpr QPoint kGroupPlace(8, 20);
constexpr QPoint kFirstRadio(12, 24);
constexpr int kRadioStep = 20;
constexpr QRect kSetRect(12, 96, 75, 25);
constexpr int kPanelExtraHeight = 28;
constexpr int kPanelExtraWidth = 16;
constexpr QPoint kPanelPlace(2, 2);
constexpr int kClientMargin = 4; // twice the frame

constexpr int kResultSet = 1;
constexpr int kResultClose = 2;

// A child widget normally lets its parent's background show through, so auto-fill is needed for
// the palette's Window colour to appear.
void Colour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

QRadioButton* MakeRadio(QGroupBox* group, const char* name, const char* caption, int index)
{
    auto* radio = new QRadioButton(QString::fromLatin1(caption), group);
    radio->setObjectName(QLatin1String(name));
    // Indexes 0 to 2 give tops of 24, 44 and 64, which leaves the Set button at 96 clear.
    radio->move(kFirstRadio.x(), kFirstRadio.y() + index * kRadioStep);
    radio->adjustSize();
    return radio;
}

} // namespace

TfrmPopupMenu::TfrmPopupMenu(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmPopupMenu"));
    QFont font(kFontFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixelSize);
    setFont(font);
    Colour(this, kFrameColour);

    pnlBase = new QFrame(this);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    pnlBase->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlBase->setLineWidth(kBevel);
    Colour(pnlBase, kPanelColour);
    // Dark text on the light panel.
    QPalette ink = pnlBase->palette();
    ink.setColor(QPalette::WindowText, kPanelText);
    pnlBase->setPalette(ink);

    btnClose = new QToolButton(pnlBase);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setText(QStringLiteral("X"));
    QFont bold = font;
    bold.setBold(true);
    btnClose->setFont(bold);
    btnClose->setFixedSize(kCloseSize);
    btnClose->setFocusPolicy(Qt::NoFocus);

    gboxDev = new QGroupBox(QStringLiteral("DevID Setting"), pnlBase);
    gboxDev->setObjectName(QStringLiteral("gboxDev"));
    gboxDev->resize(kGroupSize);
    rbPause = MakeRadio(gboxDev, "rbPause", "Pause", 0);
    rbResume = MakeRadio(gboxDev, "rbResume", "Resume", 1);
    rbDelete = MakeRadio(gboxDev, "rbDelete", "Delete", 2);
    // Checked only at construction; FormShow does not reset it, so the last choice is still there
    // at the next showing.
    rbPause->setChecked(true);
    btnDevID = new QPushButton(QStringLiteral("Set"), gboxDev);
    btnDevID->setObjectName(QStringLiteral("btnDevID"));
    btnDevID->setGeometry(kSetRect);
    btnDevID->setDefault(true);

    connect(btnDevID, &QPushButton::clicked, this, [this] { btnDevIDClick(); });
    connect(btnClose, &QToolButton::clicked, this, [this] { btnCloseClick(); });
    FormCreate();
}

TfrmPopupMenu::~TfrmPopupMenu()
{
    if (frmPopupMenu == this)
        frmPopupMenu = nullptr;
}

void TfrmPopupMenu::FormCreate()
{
    gboxDev->move(kGroupPlace);
}

void TfrmPopupMenu::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        // Hidden by code without an answer: nothing is to be done.
        setResult(kResultClose);
        // Runs before the base handler so that the size is final when QDialog positions the
        // window.
        FormShow();
    }
    QDialog::showEvent(event);
}

// For any other tag the group stays hidden and the panel keeps its previous size.
void TfrmPopupMenu::FormShow()
{
    gboxDev->hide();
    if (tag == kDeviceIdGroup) {
        // The 101 by 129 group gives a 117 by 157 panel: 8 px left, right and below, and 20 px
        // above for the close button.
        pnlBase->resize(gboxDev->width() + kPanelExtraWidth, gboxDev->height() + kPanelExtraHeight);
        gboxDev->show();
        btnDevID->setFocus();
    }
    pnlBase->move(kPanelPlace);
    // A 117 by 157 panel at (2, 2) makes the window 121 by 161, which leaves 2 px of the blue
    // background on each side.
    setFixedSize(pnlBase->width() + kClientMargin, pnlBase->height() + kClientMargin);
    PlaceCloseButton();
}

// Anchored to the panel's top right corner.
void TfrmPopupMenu::PlaceCloseButton()
{
    // Needs the panel's new width, so FormShow calls this last: 117 - 3 - 18 puts the button at x
    // 96.
    btnClose->move(pnlBase->width() - kCloseRightGap - btnClose->width(), kCloseTopGap);
}

void TfrmPopupMenu::btnDevIDClick()
{
    done(kResultSet);
}

void TfrmPopupMenu::btnCloseClick()
{
    done(kResultClose);
}

// Escape arrives here through QDialog's reject() with 0, which becomes 2 just like the close
// button.
void TfrmPopupMenu::done(int result)
{
    QDialog::done(result == kResultSet ? kResultSet : kResultClose);
}
