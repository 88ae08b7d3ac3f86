/*
 * Fits windows into the available area of their screen. An application-wide event filter catches
 * the Show event of top-level windows and dialogs and hands each to FitIntoScreen. That asks
 * FitWindowIntoScreen for a client rectangle with room for the frame, then resizes and moves the
 * window where it differs. The event is passed on afterwards.
 */
#include "gui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include "base/ScreenFit.h"

namespace {

// What the window manager adds around a client that it has not decorated yet: a title bar and thin
// borders, as the common desktops draw them.
const QMargins kFrameAllowance(4, 32, 4, 4);

QMargins FrameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // Equal rectangles mean no frame has been added yet, so the allowance stands in for it.
    if (frame == client)
        return kFrameAllowance;
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

} // namespace

void FitIntoScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect fitted =
        FitWindowIntoScreen(window->geometry(), window->minimumSize(), screen->availableGeometry(), FrameMargins(window));
    if (fitted.size() != window->size())
        window->resize(fitted.size());
    // The fitted rectangle is the client's, while move places the frame, so the margins come off
    // first: with the allowance, a client meant for (4, 32) is moved to (0, 0).
    if (fitted.topLeft() != window->geometry().topLeft())
        window->move(fitted.topLeft() - QPoint(FrameMargins(window).left(), FrameMargins(window).top()));
}

WindowPlacement::WindowPlacement(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog))
            FitIntoScreen(widget);
    }
    return QObject::eventFilter(watched, event);
}
