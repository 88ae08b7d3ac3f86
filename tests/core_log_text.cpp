// What a log shows of one line.

#include <gtest/gtest.h>

#include "base/LogText.h"

// The limit is 1024 UTF-16 units, and the note counts the units left out: 8193 - 1024 = 7169.
TEST(LogText, LongLinesAreClippedWithTheCountLeftOut)
{
    const QString pair = QString::fromUcs4(U"\U0001F600"); // two UTF-16 units
    struct Case
    {
        const char* name;
        QString line;
        QString shown;
    };
    // In the last row a cut at 1024 would split the pair, so it moves back to 1023, leaving out
    // the pair and "d", 3 units.
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"exactly the limit", QString(1024, 'a'), QString(1024, 'a')},
        {"one over", QString(1025, 'a'), QString(1024, 'a') + " ... (1 more characters)"},
        {"8193 bytes of a frame", QString(8193, 'b'), QString(1024, 'b') + " ... (7169 more characters)"},
        {"a pair across the cut stays whole", QString(1023, 'c') + pair + "d",
         QString(1023, 'c') + " ... (3 more characters)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipLogLine(c.line), c.shown);
    }
}
