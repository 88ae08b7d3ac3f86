// Key cells, the Wait field, the key layouts per model and the keypad geometry.
#include <gtest/gtest.h>

#include <QStringList>

#include "base/FieldText.h"
#include "editor/KeyTable.h"

namespace {

TEST(KeyTableTest, FormatKeyCell)
{
    // The arguments are entry, F count and W count, padded to three, two and two digits. The fixed
    // width of 12 matters because the readers of a cell go by character position.
    EXPECT_EQ(FormatKeyCell(5, 3, 1), QStringLiteral("005(F03:W01)"));
    EXPECT_EQ(FormatKeyCell(200, 99, 15), QStringLiteral("200(F99:W15)"));
    EXPECT_EQ(FormatKeyCell(12, 3, 1).size(), 12);
}

TEST(KeyTableTest, KeyCellFields)
{
    // The entry is the first three characters and reads as 0 if they are not a number or are too
    // few, as in "12". The wait is read on its own from the two characters after ":W", so
    // "x12(F03:W01)" has entry 0 and still gives "01". A cell cut short gives what is left of the
    // field.
    const struct
    {
        const char* cell;
        int entry;
        const char* wait;
    } cases[] = {
        {"012(F03:W01)", 12, "01"},
        {"200(F05:W15)", 200, "15"},
        {"", 0, ""},
        {"ab", 0, ""},
        {"12", 0, ""},
        {"x12(F03:W01)", 0, "01"},
        {"007(F03:W1", 7, "1"},
        {"007(F03:W", 7, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyCellEntry(QString::fromLatin1(c.cell)), c.entry) << c.cell;
        EXPECT_EQ(KeyCellWait(QString::fromLatin1(c.cell)), QString::fromLatin1(c.wait)) << c.cell;
    }
}

TEST(KeyTableTest, DecimalFields)
{
    // Blanks around the number are accepted, blanks inside it are not. Hex is refused here, and a
    // number outside 32 signed bits gives no value instead of wrapping.
    const struct
    {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-5", -5},
        {"+7", 7},
        {" 12\t", 12},
        {"1 2", std::nullopt},
        {"0x1", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", std::nullopt},
        {"１", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(KeyTableTest, FramesFromText)
{
    // Text that is no number gives the default 3 and does not count as clipped. A number outside 1
    // to 99 is moved to the nearer limit and reported: "100" gives 99, "-5" gives 1. "5a" is no
    // number as a whole, so it gives 3 and not 5.
    const struct
    {
        const char* text;
        int frames;
        bool clipped;
    } cases[] = {{"", 3, false},    {"x", 3, false},     {"5", 5, false},  {" 12 ", 12, false},
                 {"5a", 3, false},  {"1", 1, false},     {"01", 1, false}, {"99", 99, false},
                 {"100", 99, true}, {"12345", 99, true}, {"0", 1, true},   {"00", 1, true},
                 {" +0 ", 1, true}, {"-0", 1, true},     {"-5", 1, true}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the call has to set the flag in both
        // directions for the check to pass.
        bool clipped = !c.clipped;
        EXPECT_EQ(FramesFromText(QString::fromLatin1(c.text), &clipped), c.frames) << c.text;
        EXPECT_EQ(clipped, c.clipped) << c.text;
    }
}

// An F count that reads as 0 (characters 6 and 7, also when the cell is cut short after them) in a
// cell naming an entry. A W count of 00 is not the F count; an F count that is not a number goes as
// 3; a cell naming no entry goes as an empty step.
TEST(KeyTableTest, KeyCellHasZeroFrames)
{
    // The two characters are read as a number and not compared with "00", so "F 0" and "F-0" count
    // as zero. "F-1" is a number but not zero. "012(F00" is just long enough, while "001(F" ends
    // before the field.
    const struct
    {
        const char* cell;
        bool zero;
    } cases[] = {
        {"001(F00:W01)", true},  {"200(F00:W99)", true},
        {"012(F 0:W01)", true},  {"012(F-0:W01)", true},
        {"012(F00", true},       {"001(F01:W01)", false},
        {"001(F10:W00)", false}, {"001(F99:W01)", false},
        {"001(F-1:W01)", false}, {"001(Fxx:W01)", false},
        {"001(F", false},        {"000(F00:W01)", false},
        {"abc(F00:W01)", false}, {"", false},
        {"00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCellHasZeroFrames(QString::fromLatin1(c.cell)), c.zero) << c.cell;
}

TEST(KeyTableTest, ParseWaitField)
{
    // At most the first two characters count, so "123" gives 12. Text that is not a number gives
    // 1.
    const struct
    {
        const char* text;
        int wait;
    } cases[] = {{"7", 7}, {"ab", 1}, {"123", 12}, {"", 1}, {"07", 7}, {"15", 15}, {"1x", 1}, {"x1", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseWaitField(QString::fromLatin1(c.text)), c.wait) << c.text;
}

TEST(KeyTableTest, RewriteKeyCellWait)
{
    // The text up to and including ":W" is kept and the rest is replaced by two digits and a
    // closing bracket. The place is found by searching for ":W", not by position: "x:Wyz" becomes
    // "x:W01)".
    EXPECT_EQ(RewriteKeyCellWait(QStringLiteral("012(F03:W01)"), 15), QStringLiteral("012(F03:W15)"));
    EXPECT_EQ(RewriteKeyCellWait(QStringLiteral("012(F03:W01)"), 5), QStringLiteral("012(F03:W05)"));
    EXPECT_EQ(RewriteKeyCellWait(QStringLiteral("x:Wyz"), 1), QStringLiteral("x:W01)"));
    // Without a ":W" there is nothing to rewrite, so no value comes back and the caller can leave
    // the cell as it is.
    EXPECT_FALSE(RewriteKeyCellWait(QString(), 15).has_value());
    EXPECT_FALSE(RewriteKeyCellWait(QStringLiteral("012(F03)"), 15).has_value());
}

// Joins each name with its count so that one string checks both and their order: "T022" is the
// name "T02" followed by the count 2.
QStringList Names(const std::vector<KeyLayout>& layouts)
{
    QStringList names;
    for (const KeyLayout& layout : layouts)
        names << layout.name + QString::number(layout.count);
    return names;
}

TEST(KeyTableTest, LayoutsPerDevice)
{
    // Device 1 offers nine layouts; device 2 lacks those with 2 and 18 keys, which shifts the
    // indexes after them.
    EXPECT_EQ(Names(LayoutsForDevice(1)).join(u' '),
              QStringLiteral("T022 T044 T088 T1111 T1818 T2727 T3232 T4848 T7070"));
    EXPECT_EQ(Names(LayoutsForDevice(2)).join(u' '),
              QStringLiteral("T044 T088 T1111 T2727 T3232 T4848 T7070"));
    EXPECT_TRUE(LayoutsForDevice(0).empty());
    EXPECT_EQ(LayoutCountsForLookup(1), (std::vector<int>{2, 4, 8, 11, 18, 27, 32, 48, 70}));
    EXPECT_EQ(LayoutCountsForLookup(2), (std::vector<int>{4, 8, 11, 27, 32, 48, 70}));
    // Device 0 offers no layouts, yet a lookup of counts for it uses the list of device 2.
    EXPECT_EQ(LayoutCountsForLookup(0), LayoutCountsForLookup(2));
}

TEST(KeyTableTest, LayoutIndexForCount)
{
    // A count the device does not offer falls back to its last layout, the one with 70 keys: index
    // 6 for device 2 and 8 for device 1. So 18 gives 4 on device 1 but 6 on device 2. Device 0 has
    // no layouts and gives -1.
    const struct
    {
        int kind, remKey, index;
    } cases[] = {
        {2, 11, 2}, {2, 70, 6}, {2, 5, 6}, {2, 18, 6}, {2, 0, 6},   {2, 4, 0},
        {1, 2, 0},  {1, 18, 4}, {1, 5, 8}, {1, 70, 8}, {0, 27, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LayoutIndexForCount(c.kind, c.remKey), c.index) << c.kind << " " << c.remKey;
}

TEST(KeyTableTest, LayoutCountAt)
{
    EXPECT_EQ(LayoutCountAt(2, 2), 11);
    EXPECT_EQ(LayoutCountAt(1, 0), 2);
    EXPECT_EQ(LayoutCountAt(1, 8), 70);
    // -1 stands for no layout, both as an index and as a result, so the -1 that
    // LayoutIndexForCount gives for device 0 can be passed on. Index 7 is one past the end for
    // device 2.
    EXPECT_EQ(LayoutCountAt(2, -1), -1);
    EXPECT_EQ(LayoutCountAt(2, 7), -1);
    EXPECT_EQ(LayoutCountAt(0, -1), -1);
}

// With these sizes a button step is 40 + 6 = 46 across and 20 + 5 = 25 down, which the expected
// positions below use. The client height comes to 33 + 40 + 500 + 19 + 8 = 600.
constexpr int kW = 40, kH = 20, kTopBar = 33, kStatusBar = 19;
// Client height with the rows term 20 x 25 = 500.
constexpr int kClientHeight = kTopBar + 40 + 500 + kStatusBar + 8;

TEST(KeyTableTest, KeypadT11)
{
    const KeypadGeometry g = ArrangeKeypadGeometry(11, kW, kH, kTopBar, kStatusBar);
    EXPECT_EQ(g.columns, 2);
    // The buttons fill six rows, but the height is worked out for 20, which keeps the window the
    // same size from layout to layout.
    EXPECT_EQ(g.rows, 20);
    EXPECT_EQ(g.panelWidth, 2 * 46 + 12);
    EXPECT_EQ(g.clientHeight, kClientHeight);
    // Buttons 1 to 8: four rows of two.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(g.buttons[i].visible);
        // The index runs along a row first: i = 5 is column 1 of row 2, so left is 8 + 46 = 54 and
        // top is 40 + 2 * 25 = 90.
        EXPECT_EQ(g.buttons[i].left, 8 + (i % 2) * 46) << i;
        EXPECT_EQ(g.buttons[i].top, 40 + (i / 2) * 25) << i;
        EXPECT_EQ(g.buttons[i].width, kW);
    }
    // Button 9 double-wide alone in row 5, buttons 10 and 11 in row 6.
    EXPECT_EQ(g.buttons[8].left, 8);
    EXPECT_EQ(g.buttons[8].top, 40 + 4 * 25);
    // Two buttons and the gap of 6 between them, 86 in all, so its right edge lines up with the
    // second column.
    EXPECT_EQ(g.buttons[8].width, 2 * kW + 6);
    EXPECT_EQ(g.buttons[9].left, 8);
    // Button 9 takes a whole row, so the buttons after it move on by one place. By plain counting,
    // index 9 would stand in the second column of row 4.
    EXPECT_EQ(g.buttons[9].top, 40 + 5 * 25);
    EXPECT_EQ(g.buttons[10].left, 54);
    EXPECT_EQ(g.buttons[10].top, 40 + 5 * 25);
    for (int i = 11; i < kKeyCount; ++i)
        EXPECT_FALSE(g.buttons[i].visible) << i;
}

TEST(KeyTableTest, KeypadT70)
{
    const KeypadGeometry g = ArrangeKeypadGeometry(70, kW, kH, kTopBar, kStatusBar);
    EXPECT_EQ(g.columns, 5);
    EXPECT_EQ(g.panelWidth, 242);
    EXPECT_EQ(g.clientHeight, kClientHeight);
    for (int i = 0; i < kKeyCount; ++i) {
        EXPECT_TRUE(g.buttons[i].visible);
        EXPECT_EQ(g.buttons[i].width, kW);
        EXPECT_EQ(g.buttons[i].left, 8 + (i % 5) * 46);
        EXPECT_EQ(g.buttons[i].top, 40 + (i / 5) * 25);
    }
    EXPECT_EQ(g.buttons[69].top, 40 + 13 * 25); // 14 rows
}

TEST(KeyTableTest, KeypadFiveKeysIsOneRowOfFive)
{
    // Five keys is not an offered layout, so the keypad takes the five columns also used for 70
    // keys.
    const KeypadGeometry g = ArrangeKeypadGeometry(5, kW, kH, kTopBar, kStatusBar);
    EXPECT_EQ(g.columns, 5);
    EXPECT_EQ(g.panelWidth, 242);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(g.buttons[i].visible);
        EXPECT_EQ(g.buttons[i].left, 8 + i * 46);
        EXPECT_EQ(g.buttons[i].top, 40);
    }
    EXPECT_FALSE(g.buttons[5].visible);
}

TEST(KeyTableTest, KeypadColumnsPerLayout)
{
    // Checking the last button is enough to pin the grid. For 18 keys its index is 17: 17 % 3 = 2
    // gives left 8 + 2 * 46 = 100, and 17 / 3 = 5 gives top 40 + 5 * 25 = 165.
    const struct
    {
        int remKey, columns, lastLeft, lastTop;
    } cases[] = {
        {2, 1, 8, 40 + 25},         {4, 1, 8, 40 + 3 * 25},    {8, 2, 54, 40 + 3 * 25},
        {18, 3, 100, 40 + 5 * 25},  {27, 3, 100, 40 + 8 * 25}, {32, 4, 146, 40 + 7 * 25},
        {48, 4, 146, 40 + 11 * 25},
    };
    for (const auto& c : cases) {
        const KeypadGeometry g = ArrangeKeypadGeometry(c.remKey, kW, kH, kTopBar, kStatusBar);
        EXPECT_EQ(g.columns, c.columns) << c.remKey;
        EXPECT_EQ(g.panelWidth, c.columns * 46 + 12) << c.remKey;
        EXPECT_EQ(g.clientHeight, kClientHeight) << c.remKey; // same for every offered layout
        const KeypadButtonPlace& last = g.buttons[c.remKey - 1];
        EXPECT_TRUE(last.visible);
        EXPECT_EQ(last.left, c.lastLeft) << c.remKey;
        EXPECT_EQ(last.top, c.lastTop) << c.remKey;
        // The first button past the layout must be hidden. The index is valid because the largest
        // count here is 48.
        EXPECT_FALSE(g.buttons[c.remKey].visible) << c.remKey;
    }
}

TEST(KeyTableTest, KeypadOutOfRangeCounts)
{
    // A count of zero or less still gives a complete panel of five columns, just with no visible
    // button, so the window keeps its usual size.
    for (int remKey : {0, -3}) {
        const KeypadGeometry g = ArrangeKeypadGeometry(remKey, kW, kH, kTopBar, kStatusBar);
        EXPECT_EQ(g.columns, 5);
        EXPECT_EQ(g.rows, 20);
        EXPECT_EQ(g.panelWidth, 242);
        EXPECT_EQ(g.clientHeight, kClientHeight);
        for (const KeypadButtonPlace& place : g.buttons)
            EXPECT_FALSE(place.visible);
    }
    // Above 70: every button, and no taller window than 70 keys need.
    const KeypadGeometry g = ArrangeKeypadGeometry(200, kW, kH, kTopBar, kStatusBar);
    EXPECT_EQ(g.rows, 20);
    EXPECT_EQ(g.clientHeight, kClientHeight);
    for (const KeypadButtonPlace& place : g.buttons)
        EXPECT_TRUE(place.visible);
}

TEST(KeyTableTest, ClearCellsKeepsRemKey)
{
    KeyTableData keys;
    EXPECT_EQ(keys.remKey, 27);
    // Differs from the default of 27, so a ClearCells that reset the whole table would be noticed.
    keys.remKey = 11;
    keys.cells[69][7] = QStringLiteral("001(F03:W01)");
    keys.ClearCells();
    EXPECT_EQ(keys.remKey, 11);
    EXPECT_TRUE(keys.cells[69][7].isEmpty());
}

} // namespace
