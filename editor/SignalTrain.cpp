/*
 * Lays the digits of a transmit entry end to end as timed pulses, then turns the visible ones into
 * outline corners and axis ticks in pixels. BuildSignalTrain checks the fields first and adds
 * pulses only when it finds no problem, so the drawing functions can count on non-negative times
 * in order. Views are plain values: FitViewport gives the widest one, and zoom and pan both end in
 * ClampToFit, which holds the result inside it.
 */
#include "editor/SignalTrain.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

namespace {

// What the view says instead of drawing, when the fields do not fit the reading.
const char kEmptyEntryText[] = "Empty entry: no pairs and no digits.";
const char kNoDigitsText[] = "No digits in use (Twb 0).";
const char kTwbOutOfRangeText[] = "Twb %1 is outside 0 to %2.";
const char kNegativePairText[] = "Pair %1 has a negative time (%2, %3).";
const char kDigitAfterEndText[] = "Digit %1 names pair %2, after the end marker (pair %3).";
const char kDigitBeyondPairsText[] = "Digit %1 names pair %2, beyond the %3 pairs.";

// Share of the train's length left blank on each side of a fitted picture.
constexpr double kFitMargin = 0.02;

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

QString PairName(int index)
{
    return QString::number(index, 16).toUpper();
}

// The pairs before the first all-zero pair, all 16 when none is.
int PairsBeforeEndMarker(const TransmitEntry& entry)
{
    for (int k = 0; k < kTwpPairCount; ++k) {
        if (IsEndingTwpPair(entry, k))
            return k;
    }
    return kTwpPairCount;
}

// Twb held to the size of the digit array, so loops over Twd stay inside it even for an entry that
// ProblemOf rejects.
int DigitsInUse(const TransmitEntry& entry)
{
    return std::clamp(entry.Twb, 0, kTwdCapacity);
}

// The first problem found is the one reported. The range of Twb is checked first, because the last
// loop uses it as its bound on Twd.
QString ProblemOf(const TransmitEntry& entry, int pairCount)
{
    if (entry.Twb < 0 || entry.Twb > kTwdCapacity)
        return Text(kTwbOutOfRangeText).arg(entry.Twb).arg(kTwdCapacity);
    if (entry.Twb == 0)
        return Text(pairCount == 0 ? kEmptyEntryText : kNoDigitsText);
    for (int k = 0; k < pairCount; ++k) {
        if (entry.TwpFirst[k] < 0 || entry.TwpSecond[k] < 0)
            return Text(kNegativePairText).arg(PairName(k)).arg(entry.TwpFirst[k]).arg(entry.TwpSecond[k]);
    }
    for (int j = 0; j < entry.Twb; ++j) {
        const int pair = entry.Twd[j];
        if (pair < pairCount)
            continue;
        if (pairCount < kTwpPairCount)
            return Text(kDigitAfterEndText).arg(j).arg(PairName(pair)).arg(PairName(pairCount));
        return Text(kDigitBeyondPairsText).arg(j).arg(pair).arg(kTwpPairCount);
    }
    return {};
}

SignalViewport ClampToFit(SignalViewport view, int64_t totalUs, int widthPx)
{
    const SignalViewport fit = FitViewport(totalUs, widthPx);
    const double width = std::max(widthPx, 1);
    // A short train can fit at less than kMinUsPerPixel: 10 µs in 800 pixels is 0.013 µs per
    // pixel. The lower bound then drops to the fitted scale, since std::clamp needs ordered
    // bounds.
    view.usPerPixel = std::clamp(view.usPerPixel, std::min(kMinUsPerPixel, fit.usPerPixel), fit.usPerPixel);
    const double lowest = fit.originUs;
    const double highest = fit.originUs + width * fit.usPerPixel - width * view.usPerPixel;
    // The left edge may move until the right edge meets the end of the fitted span. At the fitted
    // scale the two bounds nearly coincide and rounding could swap them, hence the max.
    view.originUs = std::clamp(view.originUs, lowest, std::max(lowest, highest));
    return view;
}

int Column(double x)
{
    return static_cast<int>(std::floor(x));
}

// Adds a corner, keeping at most three per pixel column: once a column holds both levels, only
// the level it is left at can still change.
void AddCorner(std::vector<TracePoint>& outline, double x, bool high)
{
    const size_t n = outline.size();
    if (n > 0 && outline[n - 1].x == x && outline[n - 1].high == high)
        return;
    const int column = Column(x);
    if (n >= 3 && Column(outline[n - 1].x) == column && Column(outline[n - 2].x) == column &&
        Column(outline[n - 3].x) == column) {
        // The first corner keeps the level the column was entered at, the middle one becomes its
        // opposite and the last is the newest. Low, high, high followed by low ends as low, high,
        // low.
        outline[n - 2].high = !outline[n - 3].high;
        outline[n - 1] = TracePoint{x, high};
        return;
    }
    outline.push_back(TracePoint{x, high});
}

} // namespace

std::optional<double> CarrierFromCarry(const QString& carry)
{
    bool ok = false;
    // The C locale takes a decimal point whatever the user's locale is. An empty cell fails to
    // convert and gives no carrier; 0 is accepted.
    const double value = QLocale::c().toDouble(carry.trimmed(), &ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

SignalTrain BuildSignalTrain(const TransmitEntry& entry, const QString& carry)
{
    SignalTrain train;
    train.carrierKHz = CarrierFromCarry(carry);
    train.repeats = entry.Twr;
    const int pairCount = PairsBeforeEndMarker(entry);
    train.pairs.reserve(static_cast<size_t>(pairCount));
    for (int k = 0; k < pairCount; ++k)
        train.pairs.push_back(SignalPairUse{k, entry.TwpFirst[k], entry.TwpSecond[k], 0});
    const int digits = DigitsInUse(entry);
    for (int j = 0; j < digits; ++j) {
        if (entry.Twd[j] < pairCount)
            ++train.pairs[entry.Twd[j]].uses;
    }

    train.problem = ProblemOf(entry, pairCount);
    if (!train.Drawable())
        return train;
    train.pulses.reserve(static_cast<size_t>(digits));
    // Each pulse starts where the one before it ends. The sum is 64 bits wide, as thousands of
    // 32-bit times can exceed 32 bits.
    int64_t at = 0;
    for (int j = 0; j < digits; ++j) {
        const int pair = entry.Twd[j];
        SignalPulse pulse{at, entry.TwpFirst[pair], entry.TwpSecond[pair], pair};
        train.marks += pulse.markUs > 0 ? 1 : 0;
        train.spaces += pulse.spaceUs > 0 ? 1 : 0;
        at = pulse.EndUs();
        train.pulses.push_back(pulse);
    }
    train.totalUs = at;
    return train;
}

std::optional<int> FirstDigitDifference(const TransmitEntry& a, const TransmitEntry& b)
{
    const int countA = DigitsInUse(a), countB = DigitsInUse(b);
    const int common = std::min(countA, countB);
    for (int j = 0; j < common; ++j) {
        if (a.Twd[j] != b.Twd[j])
            return j;
    }
    // When 32 and 40 digits agree over the first 32, the answer is 32, an index only the longer
    // sequence has.
    if (countA != countB)
        return common;
    return std::nullopt;
}

SignalViewport FitViewport(int64_t totalUs, int widthPx)
{
    const double width = std::max(widthPx, 1);
    if (totalUs <= 0)
        return SignalViewport{0, 1};
    // For 10000 µs in 1040 pixels the margin is 200 µs: the view starts at -200 and shows 10400 µs
    // at 10 µs per pixel.
    const double margin = static_cast<double>(totalUs) * kFitMargin;
    return SignalViewport{-margin, (static_cast<double>(totalUs) + 2 * margin) / width};
}

SignalViewport ZoomViewport(const SignalViewport& view, double x, double factor, int64_t totalUs, int widthPx)
{
    if (!(factor > 0))
        return ClampToFit(view, totalUs, widthPx);
    const double anchor = view.TimeAt(x);
    SignalViewport zoomed = view;
    zoomed.usPerPixel = view.usPerPixel / factor;
    const SignalViewport fit = FitViewport(totalUs, widthPx);
    // The scale is limited before the origin is derived from it; limiting it only afterwards would
    // shift the time under x once a zoom reaches either end.
    zoomed.usPerPixel =
        std::clamp(zoomed.usPerPixel, std::min(kMinUsPerPixel, fit.usPerPixel), fit.usPerPixel);
    zoomed.originUs = anchor - x * zoomed.usPerPixel;
    return ClampToFit(zoomed, totalUs, widthPx);
}

SignalViewport PanViewport(const SignalViewport& view, double dxPx, int64_t totalUs, int widthPx)
{
    SignalViewport moved = view;
    moved.originUs -= dxPx * view.usPerPixel;
    return ClampToFit(moved, totalUs, widthPx);
}

std::pair<size_t, size_t> VisiblePulses(const SignalTrain& train, const SignalViewport& view, int widthPx)
{
    const double from = view.TimeAt(0), to = view.TimeAt(std::max(widthPx, 0));
    const auto& pulses = train.pulses;
    // Both binary searches need starts and ends that never decrease along the list, which holds
    // because trains with negative times get no pulses. A pulse that just touches an edge counts
    // as visible.
    const auto first = std::partition_point(
        pulses.begin(), pulses.end(), [from](const SignalPulse& p) { return double(p.EndUs()) < from; });
    const auto last = std::partition_point(first, pulses.end(),
                                           [to](const SignalPulse& p) { return double(p.startUs) <= to; });
    return {static_cast<size_t>(first - pulses.begin()), static_cast<size_t>(last - pulses.begin())};
}

std::vector<TracePoint> TraceOutline(const SignalTrain& train, const SignalViewport& view, int widthPx)
{
    std::vector<TracePoint> outline;
    if (widthPx <= 0 || !train.Drawable())
        return outline;
    // Corners far outside the picture are pulled to just beyond its edges.
    const double lowest = -2, highest = widthPx + 2;
    // The clamp also keeps Column's cast to int in range: at a fine scale, a long train can reach
    // further than an int can count.
    auto xAt = [&](int64_t us) { return std::clamp(view.XAt(static_cast<double>(us)), lowest, highest); };
    const auto [first, last] = VisiblePulses(train, view, widthPx);
    outline.reserve(std::min<size_t>(last - first, static_cast<size_t>(widthPx)) * 4 + 4);
    AddCorner(outline, lowest, false);
    for (size_t i = first; i < last; ++i) {
        const SignalPulse& pulse = train.pulses[i];
        const double rise = xAt(pulse.startUs), fall = xAt(pulse.startUs + pulse.markUs);
        AddCorner(outline, rise, false);
        AddCorner(outline, rise, true);
        AddCorner(outline, fall, true);
        AddCorner(outline, fall, false);
    }
    AddCorner(outline, highest, false);
    return outline;
}

std::vector<TimeTick> TimeAxisTicks(const SignalViewport& view, int widthPx, int minSpacingPx)
{
    std::vector<TimeTick> ticks;
    if (widthPx <= 0 || !(view.usPerPixel > 0))
        return ticks;
    // For 80 pixels at 10 µs each, 800 µs are wanted: the steps up to 500 are too small, so 1000
    // is taken. The step is at least 1 µs.
    const double wanted = std::max(minSpacingPx, 1) * view.usPerPixel;
    double step = 1;
    for (double decade = 1;; decade *= 10) {
        const double candidates[] = {decade, 2 * decade, 5 * decade};
        const auto found = std::find_if(std::begin(candidates), std::end(candidates),
                                        [wanted](double s) { return s >= wanted; });
        if (found != std::end(candidates)) {
            step = *found;
            break;
        }
    }
    // Just enough decimals to tell neighbouring ticks apart in ms: a 200 µs step needs one, a 50
    // µs step two.
    const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : step >= 10 ? 2 : 3;
    const double from = std::max(0.0, view.TimeAt(0)), to = view.TimeAt(widthPx);
    // Ticks are multiples of the step counted from time 0, not a running sum, so rounding errors
    // do not build up.
    for (double k = std::ceil(from / step); k * step <= to; ++k)
        ticks.push_back(TimeTick{view.XAt(k * step), QString::number(k * step / 1000.0, 'f', decimals)});
    return ticks;
}

QString FormatMs(int64_t us)
{
    // For -500 the whole part is 0 and has lost the sign, so a minus is added to give "-0.500";
    // for -7860 the whole part -7 carries it.
    const int64_t whole = us / 1000, part = std::abs(us % 1000);
    return QStringLiteral("%1%2.%3")
        .arg(us < 0 && whole == 0 ? QStringLiteral("-") : QString())
        .arg(whole)
        .arg(part, 3, 10, QLatin1Char('0'));
}
