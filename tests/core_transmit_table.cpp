// The transmit entry's text pieces, EncodeTwd, the column fitting and clearing the table.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "editor/TransmitTable.h"

namespace {

// Twb is set apart from the number of digits, so a case can make the two disagree. The loop has no
// range check of its own: keep the list within Twd.
TransmitEntry WithDigits(int twb, const std::vector<uint8_t>& digits)
{
    TransmitEntry entry;
    entry.Twb = twb;
    for (size_t j = 0; j < digits.size(); ++j)
        entry.Twd[j] = digits[j];
    return entry;
}

TEST(TransmitTableTest, EncodeTwd)
{
    // Twb digits are written as uppercase hex, and an odd count repeats the last one to make the
    // length even: 3 digits 1 2 3 give "1233", 4 give "ABCD". Digits past Twb are dropped, as the
    // 7 in the sixth row, and a Twb of zero or below gives empty text.
    const struct
    {
        int twb;
        std::vector<uint8_t> digits;
        QByteArray text;
    } cases[] = {
        {3, {1, 2, 3}, "1233"},
        {4, {10, 11, 12, 13}, "ABCD"},
        {0, {1, 2}, ""},
        {-5, {1, 2}, ""},
        {1, {15}, "FF"},
        {2, {0, 9, 7}, "09"},
        {5, {0, 1, 2, 3, 4, 5}, "012344"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeTwd(WithDigits(c.twb, c.digits)), c.text) << "Twb " << c.twb;
}

TEST(TransmitTableTest, EncodeTwdClampsToCapacity)
{
    TransmitEntry entry;
    entry.Twd.fill(0xA);
    // An odd count, which would gain a repeated digit if it were taken as it is. The text must
    // still stop at kTwdCapacity.
    entry.Twb = 5001;
    const QByteArray text = EncodeTwd(entry);
    EXPECT_EQ(text.size(), kTwdCapacity);
    EXPECT_EQ(text, QByteArray(kTwdCapacity, 'A'));
}

TEST(TransmitTableTest, FieldPieces)
{
    TransmitEntry entry = WithDigits(3, {1, 2, 3});
    entry.Twc = 38;
    entry.Twr = 1000;
    entry.TwpFirst[10] = 560;
    entry.TwpSecond[10] = 1690;
    // The largest values that fit the five and six digit fields, so the pair fills its width
    // without padding.
    entry.TwpFirst[15] = 99999;
    entry.TwpSecond[15] = 999999;

    EXPECT_EQ(TwcPiece(entry), "Twc:038");
    EXPECT_EQ(TwbPiece(entry), "Twb:003");
    EXPECT_EQ(TwrPiece(entry), "Twr:1000"); // wider numbers are written in full
    EXPECT_EQ(TwpPiece(entry, 0, ' '), "Twp:0:00000 000000");
    // The pair's index is written as one hex digit, 10 as A and 15 as F.
    EXPECT_EQ(TwpPiece(entry, 10, ' '), "Twp:A:00560 001690");
    EXPECT_EQ(TwpPiece(entry, 10, ','), "Twp:A:00560,001690");
    EXPECT_EQ(TwpPiece(entry, 15, ','), "Twp:F:99999,999999");
    EXPECT_EQ(TwpPiece(entry, 0, ' ').size(), 18); // 19 with the comma the file adds
    EXPECT_EQ(TwdPiece(entry), "Twd:1233");
    EXPECT_EQ(TwdPiece(TransmitEntry{}), "Twd:");
    // Pair 0 was left at zero in both halves, which marks the end; pair 10 holds 560 and 1690.
    EXPECT_TRUE(IsEndingTwpPair(entry, 0));
    EXPECT_FALSE(IsEndingTwpPair(entry, 10));
}

TEST(TransmitTableTest, FitTransmitColumns)
{
    const struct
    {
        int grid, col0, comments, result;
    } cases[] = {
        {446, 34, 154, 233},                                  // free 387
        {59, 34, 0, 0},       {64, 34, 2, 3}, {10, 34, 0, 0}, // narrower than column 0: nothing left
        {1034, 34, 390, 585},
    };
    for (const auto& c : cases) {
        const TransmitColumnWidths widths = FitTransmitColumns(c.grid, c.col0);
        EXPECT_EQ(widths.comments, c.comments) << c.grid;
        EXPECT_EQ(widths.result, c.result) << c.grid;
        EXPECT_EQ(FitCommentsWidth(c.grid, c.col0), c.comments) << c.grid;
    }
}

TEST(TransmitTableTest, ClearEmptiesCellsAndZeroesRecords)
{
    // The table is large, with thousands of Twd digits in a record, so it goes on the heap.
    auto table = std::make_unique<TransmitTableData>();
    table->cells[199] = {QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("A"), QStringLiteral("3")};
    table->records[0].Twc = 5;
    table->records[0].TwpSecond[15] = 7;
    table->records[199].Twd[4095] = 9;
    table->Clear();
    // A freshly built entry is the measure for zeroed arrays, which compares them whole.
    const auto empty = std::make_unique<TransmitEntry>();
    for (int n = 0; n < kTransmitEntryCount; ++n) {
        const TransmitEntry& record = table->records[static_cast<size_t>(n)];
        EXPECT_EQ(record.Twc, 0);
        EXPECT_EQ(record.TwpSecond, empty->TwpSecond);
        EXPECT_EQ(record.Twd, empty->Twd);
        EXPECT_TRUE(table->cells[static_cast<size_t>(n)].Carry.isEmpty());
        EXPECT_TRUE(table->cells[static_cast<size_t>(n)].Comments.isEmpty());
    }
}

} // namespace
