/*
 * Builds the bar's controls and places them by hand, without a layout. Two buttons stand fixed at
 * the left, a group is packed against the right edge on each resize, and btnLayout floats between
 * them, lined up with the left panel's width. Both a resize and a new panel width end in
 * PlaceLayoutButton, which works from the stored leftPanelWidth_ and rightGroupLeft_.
 */
#include "gui/TopBar.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/MainLook.h"

TopBar::TopBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlTop"));
    setFixedHeight(kTopBarHeight);
    btnTableWrite = MakeButton(this, "btnTableWrite", "登録");
    btnTdatTest = MakeButton(this, "btnTdatTest", "発射テスト");
    btnLayout = MakeButton(this, "btnLayout", "Layout Set");
    btnWait = MakeButton(this, "btnWait", "Wait", 44);
    btnWait->setFlat(true);
    edtWct = new QLineEdit(this);
    edtWct->setObjectName(QStringLiteral("edtWct"));
    edtWct->setFixedSize(26, 22);
    edtWct->setMaxLength(2);
    edtWct->setAlignment(Qt::AlignCenter);
    lblWctUnit = new QLabel(QStringLiteral("x100mS"), this);
    lblWctUnit->setObjectName(QStringLiteral("lblWctUnit"));
    lblWctUnit->setFixedSize(52, 22);
    btnRdatTest = MakeButton(this, "btnRdatTest", "発射テスト");
    btnTableRead = MakeButton(this, "btnTableRead", "読込");
    btnTableWrite->setProperty("Tag", 0);
    btnTableRead->setProperty("Tag", 0);
    btnTableWrite->setToolTip(QStringLiteral("Write the key table and the entries in use into the device"));
    btnTdatTest->setToolTip(QStringLiteral("Fire the selected entry (service mode)"));
    btnLayout->setToolTip(QStringLiteral("Put the selected entry into the selected key step"));
    btnWait->setToolTip(QStringLiteral("Give the selected key step the wait in the box (x 100 ms)"));
    btnRdatTest->setToolTip(QStringLiteral("Fire the selected key step, then move to the next"));
    btnTableRead->setToolTip(QStringLiteral("Read the key table back from the device"));
    btnTableWrite->move(4, 4);
    btnTdatTest->move(83, 4);
}

void TopBar::PlaceLayoutButton(int leftPanelWidth)
{
    leftPanelWidth_ = leftPanelWidth;
    PlaceLayoutButton();
}

void TopBar::PlaceLayoutButton()
{
    // isVisibleTo tells whether the button is hidden itself, even while the window is not yet
    // shown. QRect::right() is x + width - 1, hence the + 1.
    const int leftGroupRight = btnTdatTest->isVisibleTo(this) ? btnTdatTest->geometry().right() + 1
                                                              : btnTableWrite->geometry().right() + 1;
    int x = leftPanelWidth_ - btnLayout->width();
    if (rightGroupLeft_ > 0)
        x = std::min(x, rightGroupLeft_ - 4 - btnLayout->width());
    // The left group has the last word when space is short. With a button 75 wide, a panel width
    // of 400 gives x = 325; a right group starting at 380 pulls it to 301.
    btnLayout->move(std::max(x, leftGroupRight + 4), 4);
}

void TopBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    int x = width() - 4;
    // Listed from right to left, as x moves leftwards by each width and a gap of 4.
    for (QWidget* w : {static_cast<QWidget*>(btnTableRead), static_cast<QWidget*>(btnRdatTest),
                       static_cast<QWidget*>(lblWctUnit), static_cast<QWidget*>(edtWct),
                       static_cast<QWidget*>(btnWait)}) {
        x -= w->width();
        w->move(x, (kTopBarHeight - w->height()) / 2);
        x -= 4;
    }
    // Takes back the gap subtracted after the last control, leaving the left edge of btnWait.
    rightGroupLeft_ = x + 4;
    PlaceLayoutButton();
}
