#pragma once
// Where a window goes so that it opens inside the screen's available area (the screen less panels
// and docks): as large as it wants up to that area, never smaller than its minimum, and moved in
// from the edges it would cross. Sizes are client sizes; frame is what the window manager adds
// around the client (title bar and borders).

#include <QMargins>
#include <QRect>
#include <QSize>

// The client geometry for a window that wants client rectangle wanted. A minimum larger than the
// area wins over the area (the window then starts at the area's top left).
QRect FitWindowIntoScreen(const QRect& wanted, const QSize& minimum, const QRect& available, const QMargins& frame);
