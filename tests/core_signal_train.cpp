// The signal view's model: an entry read as timed pulses, its figures, the first difference of two
// digit sequences, and the time line of a plot (fit, zoom, pan, outline, axis ticks).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QStringList>

#include "editor/SignalTrain.h"

namespace {

// One entry of the pulse table: the time with signal, then the time without, in microseconds.
struct Pair
{
    int32_t mark, space;
};

// Twb is passed apart from the digits so that a test can give a count that does not match them,
// such as stale digits beyond it. Pairs that are not given stay zero, so the first of them acts as
// the end marker. Nothing checks the sizes: at most kTwpPairCount pairs and kTwdCapacity digits
// fit.
TransmitEntry MakeEntry(const std::vector<Pair>& pairs, int twb, const std::vector<uint8_t>& digits)
{
    TransmitEntry entry;
    for (size_t k = 0; k < pairs.size(); ++k) {
        entry.TwpFirst[k] = pairs[k].mark;
        entry.TwpSecond[k] = pairs[k].space;
    }
    entry.Twb = twb;
    for (size_t j = 0; j < digits.size(); ++j)
        entry.Twd[j] = digits[j];
    return entry;
}

// The register example: pairs (560, 1690), (560, 560), the end marker; digits 0 1 0 1 1.
TransmitEntry ExampleEntry()
{
    TransmitEntry entry = MakeEntry({{560, 1690}, {560, 560}, {0, 0}}, 5, {0, 1, 0, 1, 1});
    entry.Twc = 38;
    entry.Twr = 2;
    return entry;
}

std::vector<int64_t> Starts(const SignalTrain& train)
{
    std::vector<int64_t> starts;
    for (const SignalPulse& p : train.pulses)
        starts.push_back(p.startUs);
    return starts;
}

// Fills all pairs, so the entry has no end marker. The lengths differ from pair to pair: pair 0
// takes 300 µs in all and pair 15 takes 600, so a digit that picked the wrong pair would give a
// wrong time.
std::vector<Pair> SixteenPairs()
{
    std::vector<Pair> pairs;
    pairs.reserve(kTwpPairCount);
    for (int k = 0; k < kTwpPairCount; ++k)
        pairs.push_back({100 + 10 * k, 200 + 10 * k});
    return pairs;
}

} // namespace

TEST(SignalTrainTest, EntriesReadAsPulsesOrAMessage)
{
    std::vector<Pair> sixteen = SixteenPairs();
    // A digit is the number of a pair, and each pulse starts where the one before it ends. In the
    // register example digit 0 takes 560 + 1690 = 2250 µs and digit 1 takes 1120, so the starts
    // are 0, 2250, 3370, 5620 and 6740 and the end is 7860. Only a pair with both values zero ends
    // the table; with one zero the pair still takes time but adds just a mark or just a space.
    const struct
    {
        const char* name;
        TransmitEntry entry;
        std::vector<int64_t> starts; // pulse starts; empty with a problem
        int marks, spaces;
        int64_t totalUs;
        const char* problem; // a part of the message; empty when drawable
    } cases[] = {
        {"register example", ExampleEntry(), {0, 2250, 3370, 5620, 6740}, 5, 5, 7860, ""},
        // Odd Twb: the Twd text repeats the last digit, the signal does not; stale digits beyond
        // Twb are not drawn either.
        {"odd Twb",
         MakeEntry({{560, 1690}, {560, 560}}, 3, {1, 0, 1, 0, 0}),
         {0, 1120, 3370},
         3,
         3,
         4490,
         ""},
        {"digit after the end marker",
         MakeEntry({{560, 1690}, {560, 560}}, 3, {0, 2, 1}),
         {},
         0,
         0,
         0,
         "Digit 1 names pair 2, after the end marker (pair 2)."},
        {"digit naming the end marker itself",
         MakeEntry({{0, 0}, {560, 560}}, 1, {0}),
         {},
         0,
         0,
         0,
         "Digit 0 names pair 0, after the end marker (pair 0)."},
        {"all zero", TransmitEntry{}, {}, 0, 0, 0, "Empty entry"},
        {"pairs but no digits", MakeEntry({{560, 1690}}, 0, {0}), {}, 0, 0, 0, "No digits in use (Twb 0)."},
        {"Twb above the capacity",
         MakeEntry({{560, 1690}}, kTwdCapacity + 1, {}),
         {},
         0,
         0,
         0,
         "Twb 4097 is outside 0 to 4096."},
        {"negative Twb", MakeEntry({{560, 1690}}, -1, {}), {}, 0, 0, 0, "Twb -1 is outside"},
        {"negative pair time", MakeEntry({{560, -5}}, 1, {0}), {}, 0, 0, 0, "Pair 0 has a negative time"},
        {"sixteen pairs, no end marker", MakeEntry(sixteen, 2, {15, 0}), {0, 600}, 2, 2, 900, ""},
        {"digit beyond sixteen pairs", MakeEntry(sixteen, 1, {16}), {}, 0, 0, 0, "beyond the 16 pairs"},
        // A pair with one zero value is a pair like any other: it draws no mark (or no space).
        {"zero mark", MakeEntry({{0, 500}, {300, 0}}, 3, {0, 1, 0}), {0, 500, 800}, 1, 2, 1300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignalTrain train = BuildSignalTrain(c.entry, QString());
        // An entry with a problem must have no pulses at all, not just those before the bad digit.
        EXPECT_EQ(Starts(train), c.starts);
        EXPECT_EQ(train.marks, c.marks);
        EXPECT_EQ(train.spaces, c.spaces);
        EXPECT_EQ(train.totalUs, c.totalUs);
        // The two kinds of row need separate checks, because every text contains the empty string
        // and the second branch would accept any message for a drawable entry.
        if (*c.problem == '\0') {
            EXPECT_TRUE(train.Drawable()) << train.problem.toStdString();
        } else {
            EXPECT_FALSE(train.Drawable());
            EXPECT_TRUE(train.problem.contains(QString::fromUtf8(c.problem))) << train.problem.toStdString();
        }
    }
}

TEST(SignalTrainTest, FiguresOfTheExample)
{
    // The blanks around 38 are part of the test: the carrier must come out as 38 all the same.
    const SignalTrain train = BuildSignalTrain(ExampleEntry(), QStringLiteral(" 38 "));
    // Stops the test before pulse 1 is read from a list that is too short.
    ASSERT_EQ(train.pulses.size(), 5u);
    EXPECT_EQ(train.pulses[1].pair, 1);
    EXPECT_EQ(train.pulses[1].markUs, 560);
    EXPECT_EQ(train.pulses[1].spaceUs, 560);
    EXPECT_EQ(train.repeats, 2);
    EXPECT_EQ(train.carrierKHz, std::optional<double>(38.0));
    ASSERT_EQ(train.pairs.size(), 2u); // the end marker is not a pair in use
    EXPECT_EQ(train.pairs[0].markUs, 560);
    EXPECT_EQ(train.pairs[0].spaceUs, 1690);
    // The digits 0 1 0 1 1 name pair 0 twice and pair 1 three times, which together make the five
    // pulses.
    EXPECT_EQ(train.pairs[0].uses, 2);
    EXPECT_EQ(train.pairs[1].uses, 3);
    // Microseconds are shown as milliseconds with three decimals, so no digit is lost.
    EXPECT_EQ(FormatMs(train.totalUs), QStringLiteral("7.860"));
}

TEST(SignalTrainTest, PairTableStaysWhenTheTrainCannotBeDrawn)
{
    // The user sees which pairs exist next to the message about the digit that names no pair.
    const SignalTrain train = BuildSignalTrain(MakeEntry({{560, 1690}, {560, 560}}, 3, {0, 7, 0}), QString());
    EXPECT_FALSE(train.Drawable());
    ASSERT_EQ(train.pairs.size(), 2u);
    // Counting does not stop at the bad digit: the 0 after the 7 is counted as well, and the 7
    // counts for no pair.
    EXPECT_EQ(train.pairs[0].uses, 2);
    EXPECT_EQ(train.pairs[1].uses, 0);
}

// The whole cell, apart from blanks around it, must be a number that is not negative, written with
// a decimal point. Zero is a value of its own and differs from no carrier at all.
TEST(SignalTrainTest, CarrierFromTheCarryCell)
{
    const struct
    {
        const char* carry = nullptr;
        std::optional<double> kHz;
    } cases[] = {
        {"38", 38.0},
        {" 36.7 ", 36.7},
        {"0", 0.0},
        {"A", std::nullopt},
        {"", std::nullopt},
        {"-38", std::nullopt},
        {"38kHz", std::nullopt},
        {"3,8", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CarrierFromCarry(QString::fromUtf8(c.carry)), c.kHz) << c.carry;
}

TEST(SignalTrainTest, FirstDigitDifference)
{
    std::vector<uint8_t> digits;
    digits.reserve(40);
    // The digits repeat 0 1 2, so digit 17 is 2 and digits 0 and 30 are 0. The copies below rely
    // on these values to differ at exactly one place.
    for (int j = 0; j < 40; ++j)
        digits.push_back(static_cast<uint8_t>(j % 3));
    std::vector<uint8_t> changedAt17 = digits;
    // Turns the 2 at this place into 0. The assertion after it makes sure that the two sequences
    // really differ, should the pattern be changed.
    changedAt17[17] = 2 - changedAt17[17] % 3;
    ASSERT_NE(changedAt17[17], digits[17]);
    std::vector<uint8_t> changedAt0 = digits;
    changedAt0[0] = 1;
    std::vector<uint8_t> staleBeyond = digits;
    // Digit 30 is the first one beyond a Twb of 30, so it tests the limit exactly.
    staleBeyond[30] = 9;

    const std::vector<Pair> pairs{{560, 1690}, {560, 560}, {9000, 4500}};
    // When one sequence is the start of the other, the difference is the first position that only
    // the longer one has: 17 digits against 40 give 17. A Twb of 5000 is cut to the capacity of
    // 4096, and both entries then hold the same zeros.
    const struct
    {
        const char* name;
        TransmitEntry a, b;
        std::optional<int> first;
    } cases[] = {
        {"differ at digit 17", MakeEntry(pairs, 40, digits), MakeEntry(pairs, 40, changedAt17), 17},
        {"the same", MakeEntry(pairs, 40, digits), MakeEntry(pairs, 40, digits), std::nullopt},
        {"differ at the first digit", MakeEntry(pairs, 40, digits), MakeEntry(pairs, 40, changedAt0), 0},
        {"one ends early", MakeEntry(pairs, 40, digits), MakeEntry(pairs, 17, digits), 17},
        {"digits beyond Twb do not count", MakeEntry(pairs, 30, digits), MakeEntry(pairs, 30, staleBeyond),
         std::nullopt},
        // The timings are not compared, only the digit sequences.
        {"other pairs, same digits", MakeEntry(pairs, 40, digits),
         MakeEntry({{1, 2}, {3, 4}, {5, 6}}, 40, digits), std::nullopt},
        {"both empty", TransmitEntry{}, TransmitEntry{}, std::nullopt},
        {"Twb above the capacity counts as 4096", MakeEntry(pairs, 5000, {}),
         MakeEntry(pairs, kTwdCapacity, {}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstDigitDifference(c.a, c.b), c.first) << c.name;
        // The result must not depend on which entry comes first, which matters most when one
        // sequence ends early.
        EXPECT_EQ(FirstDigitDifference(c.b, c.a), c.first) << c.name << " (swapped)";
    }
}

// The totals run from 1 µs to 50 seconds, so the margin must come from the width and not be a
// fixed time. It has to be more than nothing and less than 5 percent on either side: at 400 pixels
// the train starts between 0 and 20 and ends between 380 and 400.
TEST(SignalViewportTest, FitShowsTheWholeTrainWithASmallMargin)
{
    const struct
    {
        int64_t totalUs;
        int width;
    } cases[] = {{7860, 400}, {1, 1000}, {50'000'000, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalUs);
        const SignalViewport fit = FitViewport(c.totalUs, c.width);
        EXPECT_GT(fit.XAt(0), 0);
        EXPECT_LT(fit.XAt(0), c.width * 0.05);
        EXPECT_LT(fit.XAt(static_cast<double>(c.totalUs)), c.width);
        EXPECT_GT(fit.XAt(static_cast<double>(c.totalUs)), c.width * 0.95);
    }
    // Nothing to show: a usable scale all the same.
    EXPECT_GT(FitViewport(0, 0).usPerPixel, 0);
}

TEST(SignalViewportTest, ZoomKeepsTheTimeUnderTheCursorAndStaysInBounds)
{
    const int64_t total = 100'000;
    const int width = 500;
    const SignalViewport fit = FitViewport(total, width);

    // Factor 2 halves the time per pixel. The origin must move along with it so that pixel 120
    // still shows the same time.
    const SignalViewport in = ZoomViewport(fit, 120, 2.0, total, width);
    EXPECT_DOUBLE_EQ(in.usPerPixel, fit.usPerPixel / 2);
    EXPECT_NEAR(in.TimeAt(120), fit.TimeAt(120), 1e-6);
    // Zooms again around another pixel, starting from a view that is no longer the fitted one.
    const SignalViewport deeper = ZoomViewport(in, 400, 4.0, total, width);
    EXPECT_NEAR(deeper.TimeAt(400), in.TimeAt(400), 1e-6);

    // Zooming out stops at the whole train; zooming in stops at the finest scale.
    const SignalViewport out = ZoomViewport(deeper, 10, 1.0 / 1000, total, width);
    // Factor 1/1000 asks for far more than the whole train, and the result is the fitted view
    // itself, origin included, although the cursor was at pixel 10.
    EXPECT_DOUBLE_EQ(out.usPerPixel, fit.usPerPixel);
    EXPECT_DOUBLE_EQ(out.originUs, fit.originUs);
    SignalViewport far = fit;
    // Two hundred steps of 1.5 go far beyond the finest scale, so this also shows that the scale
    // stays put once the limit is reached.
    for (int i = 0; i < 200; ++i)
        far = ZoomViewport(far, 250, 1.5, total, width);
    EXPECT_DOUBLE_EQ(far.usPerPixel, kMinUsPerPixel);

    // Near the right edge the view is pulled back inside the train's span.
    const SignalViewport edge = ZoomViewport(fit, width, 2.0, total, width);
    // The small allowance is for rounding: the right edge may show the fitted view's last time but
    // nothing later.
    EXPECT_LE(edge.TimeAt(width), fit.TimeAt(width) + 1e-6);
}

TEST(SignalViewportTest, PanMovesByPixelsInsideTheSpan)
{
    const int64_t total = 100'000;
    const int width = 500;
    const SignalViewport fit = FitViewport(total, width);
    // Panning needs a view narrower than the train, so the test first zooms in four times.
    const SignalViewport zoomed = ZoomViewport(fit, 250, 4.0, total, width);

    const SignalViewport moved = PanViewport(zoomed, 30, total, width);
    // A positive distance drags the picture to the right, so the view starts 30 pixels' worth of
    // time earlier.
    EXPECT_NEAR(moved.originUs, zoomed.originUs - 30 * zoomed.usPerPixel, 1e-6);
    EXPECT_DOUBLE_EQ(moved.usPerPixel, zoomed.usPerPixel);
    // A pan far beyond the train stops at the left edge of the fitted view, and the next line
    // checks the right edge in the same way. The margins of the fitted view thus stay reachable
    // when zoomed in.
    EXPECT_DOUBLE_EQ(PanViewport(zoomed, 1e6, total, width).originUs, fit.originUs);
    EXPECT_NEAR(PanViewport(zoomed, -1e6, total, width).TimeAt(width), fit.TimeAt(width), 1e-6);
    // The whole train in view: nothing to pan.
    EXPECT_DOUBLE_EQ(PanViewport(fit, 40, total, width).originUs, fit.originUs);
}

TEST(SignalViewportTest, OutlineFollowsThePulses)
{
    const SignalTrain train = BuildSignalTrain(ExampleEntry(), QString());
    // A time t is drawn at (t + 100) / 10. Pulse 0 rises at 10 and falls at 660 / 10 = 66; pulse 1
    // starts at 2250 and so rises at 235 and falls at 291.
    const SignalViewport view{-100, 10}; // 10 µs per pixel, every edge in its own column
    const std::vector<TracePoint> outline = TraceOutline(train, view, 1000);
    std::vector<double> rises, falls;
    // Starts at the second point because a change of level can be seen only against the point
    // before it.
    for (size_t i = 1; i < outline.size(); ++i) {
        if (!outline[i - 1].high && outline[i].high)
            rises.push_back(outline[i].x);
        if (outline[i - 1].high && !outline[i].high)
            falls.push_back(outline[i].x);
        // Level changes are vertical: the corners of one change share their x.
        if (outline[i - 1].high != outline[i].high) {
            EXPECT_EQ(outline[i - 1].x, outline[i].x);
        }
    }
    EXPECT_EQ(rises, (std::vector<double>{10, 235, 347, 572, 684}));
    EXPECT_EQ(falls, (std::vector<double>{66, 291, 403, 628, 740}));
    // The outline begins and ends low, so each rise has its fall and the last mark is closed.
    EXPECT_FALSE(outline.front().high);
    EXPECT_FALSE(outline.back().high);

    // Zoomed in on pulse 1 only.
    const SignalViewport closeUp{2300, 1};
    // The view covers 2300 to 2400 µs, which lies inside the mark of pulse 1 (2250 to 2810). The
    // result is a half-open range, so {1, 2} means pulse 1 alone.
    EXPECT_EQ(VisiblePulses(train, closeUp, 100), (std::pair<size_t, size_t>{1, 2}));
    // This view starts after the end at 7860 µs. The range is empty and placed behind the last
    // pulse, so a loop over it does nothing.
    EXPECT_EQ(VisiblePulses(train, SignalViewport{8000, 1}, 100), (std::pair<size_t, size_t>{5, 5}));

    // A train that cannot be drawn has no outline.
    EXPECT_TRUE(TraceOutline(BuildSignalTrain(TransmitEntry{}, QString()), view, 1000).empty());
}

TEST(SignalViewportTest, LongTrainOutlineIsBoundedByThePixelsYetShowsEveryColumn)
{
    std::vector<uint8_t> digits;
    for (int j = 0; j < kTwdCapacity; ++j)
        digits.push_back(static_cast<uint8_t>((j * 7) % 16));
    const SignalTrain train = BuildSignalTrain(MakeEntry(SixteenPairs(), kTwdCapacity, digits), QString());
    ASSERT_TRUE(train.Drawable());
    const int width = 300;
    const SignalViewport fit = FitViewport(train.totalUs, width);
    const std::vector<TracePoint> outline = TraceOutline(train, fit, width);
    // Drawing each corner would take about four points for each of the 4096 pulses. Here more than
    // 13 pulses share a column, so the outline must merge them: the limit is three points a column
    // with a little to spare, 915 for this width.
    EXPECT_LE(outline.size(), static_cast<size_t>(3 * (width + 5)));

    // Every column the train covers still shows both levels.
    std::map<int, std::set<bool>> levels;
    for (size_t i = 0; i + 1 < outline.size(); ++i) {
        // Two neighbouring points with different levels form a vertical line, and such a line
        // shows both levels in its column.
        if (outline[i].high != outline[i + 1].high)
            levels[static_cast<int>(std::floor(outline[i].x))] = {false, true};
    }
    // Rounding up here, and down with one less at the other end, leaves out the columns that the
    // train covers only in part.
    const int firstColumn = static_cast<int>(std::ceil(fit.XAt(0)));
    const int lastColumn = static_cast<int>(std::floor(fit.XAt(static_cast<double>(train.totalUs)))) - 1;
    for (int column = firstColumn; column <= lastColumn; ++column) {
        // Looking up a column without an entry creates an empty set, so a gap in the outline gives
        // size 0 and fails with the column number.
        EXPECT_EQ(levels[column].size(), 2u) << "column " << column;
    }
}

TEST(SignalViewportTest, AxisTicksInMilliseconds)
{
    // The step is the smallest round time that keeps ticks at least the given spacing apart. In
    // the second row 40 pixels are 4 ms, so the step becomes 5 ms or 50 pixels, and time 0 lies at
    // 2.5 because the view starts 250 µs earlier. The labels have as many decimals as the step
    // needs: none for 5 ms, one for 0.5 ms and three for 0.005 ms.
    const struct
    {
        SignalViewport view;
        int width, spacing;
        std::vector<double> xs;
        QStringList labels;
    } cases[] = {
        {{0, 10}, 160, 50, {0, 50, 100, 150}, {"0.0", "0.5", "1.0", "1.5"}},
        {{-250, 100}, 300, 40, {2.5, 52.5, 102.5, 152.5, 202.5, 252.5}, {"0", "5", "10", "15", "20", "25"}},
        {{1000, 0.1}, 100, 30, {0, 50, 100}, {"1.000", "1.005", "1.010"}},
    };
    for (const auto& c : cases) {
        const std::vector<TimeTick> ticks = TimeAxisTicks(c.view, c.width, c.spacing);
        std::vector<double> xs;
        QStringList labels;
        for (const TimeTick& t : ticks) {
            // Rounds to a tenth of a pixel, since the exact comparison below would otherwise fail
            // on floating-point remainders, for example at 0.1 µs per pixel.
            xs.push_back(std::round(t.x * 10) / 10);
            labels << t.label;
        }
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(labels, c.labels);
    }
}
