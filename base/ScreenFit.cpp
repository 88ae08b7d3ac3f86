/*
 * Settles the client size first, then places the frame built around that size, and converts back
 * to client coordinates.
 */
#include "base/ScreenFit.h"

#include <algorithm>

QRect FitWindowIntoScreen(const QRect& wanted, const QSize& minimum, const QRect& available, const QMargins& frame)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // expandedTo comes last so that the minimum wins over the room.
    const QSize size = wanted.size().boundedTo(room).expandedTo(minimum);
    // The frame's top left, kept where it was when the whole frame fits there.
    const int frameWidth = size.width() + frame.left() + frame.right();
    const int frameHeight = size.height() + frame.top() + frame.bottom();
    // The outer max decides when the frame is too wide: an area from 0 to 800 and a frame of 900
    // give at most -100, then 0.
    const int x = std::max(available.left(),
                           std::min(wanted.left() - frame.left(), available.left() + available.width() - frameWidth));
    const int y = std::max(available.top(),
                           std::min(wanted.top() - frame.top(), available.top() + available.height() - frameHeight));
    return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}
