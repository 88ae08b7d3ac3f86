// A window's place and size inside the screen's available area.

#include <gtest/gtest.h>

#include "base/ScreenFit.h"

// Runs FitWindowIntoScreen over a table of wanted rectangles, minimum sizes and available areas
// and compares the exact result. Where the minimum leaves room for the frame, the result with the
// frame added must also lie inside the area.
TEST(FitWindowIntoScreen, OpensInsideTheAvailableArea)
{
    // Left, top, right, bottom: an area of 1024x568 leaves 1024 - 8 = 1016 by 568 - 34 = 534 for
    // the window itself, starting at (4, 30).
    const QMargins frame(4, 30, 4, 4);
    const struct
    {
        const char* name;
        QRect wanted;
        QSize minimum;
        QRect available;
        QRect fitted;
    } cases[] = {
        {"fits already: unchanged", {100, 100, 800, 500}, {500, 200}, {0, 0, 1920, 1040}, {100, 100, 800, 500}},
        {"the main window on 1024x600 less a panel", {0, 0, 1100, 622}, {500, 200}, {0, 0, 1024, 568},
         {4, 30, 1016, 534}},
        {"scale 2 on 1366x768", {0, 0, 1100, 622}, {500, 200}, {0, 0, 683, 368}, {4, 30, 675, 334}},
        {"moved in from the right and bottom edges", {900, 500, 400, 300}, {100, 100}, {0, 0, 1024, 768},
         {620, 464, 400, 300}},
        {"moved in from the left and top edges", {-50, -20, 400, 300}, {100, 100}, {0, 0, 1024, 768},
         {4, 30, 400, 300}},
        {"a second screen to the right", {0, 0, 1100, 622}, {500, 200}, {1920, 0, 1366, 728},
         {1924, 30, 1100, 622}},
        {"a minimum larger than the area wins", {0, 0, 800, 600}, {700, 500}, {0, 0, 640, 480},
         {4, 30, 700, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = FitWindowIntoScreen(c.wanted, c.minimum, c.available, frame);
        EXPECT_EQ(fitted, c.fitted);
        // 8 and 34 are the frame's two sides added up; in the last row 700 + 8 exceeds 640, so no
        // position could keep the frame inside.
        if (c.minimum.width() + 8 <= c.available.width() && c.minimum.height() + 34 <= c.available.height()) {
            EXPECT_TRUE(c.available.contains(fitted.marginsAdded(frame))) << "the frame is on the screen";
        }
    }
}
