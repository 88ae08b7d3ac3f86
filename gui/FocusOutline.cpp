#include "gui/FocusOutline.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>

#include "gui/Contrast.h"

namespace {

constexpr int kLineWidth = 2;
// Room between the control and the line, so that the control's own border stays visible.
constexpr int kGap = 1;
constexpr int kOutset = kLineWidth + kGap;

const QColor kDarkOutline(0x00, 0x3d, 0xa5);
const QColor kLightOutline(0xff, 0xc4, 0x3d);
constexpr double kMinOutlineContrast = 3.0;

class OutlineFrame : public QWidget
{
  public:
    explicit OutlineFrame(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusOutline"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    QColor colour;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QPen pen(colour, kLineWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal half = kLineWidth / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
    }
};

// The control a focused widget belongs to: an editable list's or a spin box's field is part of it.
QWidget* ControlOf(QWidget* focused)
{
    QWidget* parent = focused->parentWidget();
    if (parent && (qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractSpinBox*>(parent)))
        return parent;
    return focused;
}

bool InMenuOrPopup(const QWidget* widget)
{
    return qobject_cast<const QMenuBar*>(widget) || qobject_cast<const QMenu*>(widget) ||
           widget->window()->windowType() == Qt::Popup;
}

} // namespace

QColor FocusOutlineColour(const QColor& background)
{
    const auto better = [&background](const QColor& a, const QColor& b) {
        return ContrastRatio(a, background) >= ContrastRatio(b, background) ? a : b;
    };
    const QColor coloured = better(kDarkOutline, kLightOutline);
    if (ContrastRatio(coloured, background) >= kMinOutlineContrast)
        return coloured;
    // A middle grey leaves no colour enough room: black or white then.
    return better(QColor(Qt::black), QColor(Qt::white));
}

FocusOutline::FocusOutline(QObject* parent) : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { Follow(now); });
    Follow(QApplication::focusWidget());
}

FocusOutline::~FocusOutline()
{
    delete frame_;
}

QWidget* FocusOutline::Frame() const
{
    return frame_;
}

void FocusOutline::Follow(QWidget* focused)
{
    for (QWidget* w = target_; w; w = w->parentWidget()) {
        w->removeEventFilter(this);
        if (w->isWindow())
            break;
    }
    target_ = nullptr;
    if (!focused || focused->isWindow() || InMenuOrPopup(focused)) {
        if (frame_)
            frame_->hide();
        return;
    }
    target_ = ControlOf(focused);
    // Laid over the control's window: a splitter or a layout would take a child of theirs for one
    // of their own panes.
    QWidget* window = target_->window();
    if (!frame_ || frame_->parentWidget() != window) {
        delete frame_;
        frame_ = new OutlineFrame(window);
    }
    // The control and every widget up to its window: a move of any of them moves the control.
    for (QWidget* w = target_; w && w != window; w = w->parentWidget())
        w->installEventFilter(this);
    Place();
}

void FocusOutline::Place()
{
    if (!frame_)
        return;
    if (!target_ || !target_->isVisible()) {
        frame_->hide();
        return;
    }
    QWidget* window = frame_->parentWidget();
    auto* frame = static_cast<OutlineFrame*>(frame_.data());
    frame->colour = FocusOutlineColour(window->palette().color(window->backgroundRole()));
    const QRect control(target_->mapTo(window, QPoint(0, 0)), target_->size());
    // At the window's edge the line runs along the control's own edge instead of outside the window.
    frame->setGeometry(control.adjusted(-kOutset, -kOutset, kOutset, kOutset) & window->rect());
    frame->raise();
    frame->show();
    frame->update();
}

bool FocusOutline::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        Place();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
