#pragma once
// A transmit entry read as the pulse train it describes, for the signal view: each Twd digit in use
// names a Twp pair, a pair is a mark of TwpFirst µs followed by a space of TwpSecond µs, the Carry
// cell (when a number) is the carrier in kHz and Twr the repeat count. Also the time line of a plot
// (fit, zoom, pan), its outline and axis ticks, so the widget only paints. Nothing here changes an
// entry: the fields stay as they are stored and sent.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "editor/TransmitTable.h"

// One Twd digit as drawn: a mark starting at startUs, then a space.
struct SignalPulse
{
    int64_t startUs = 0; // from the start of the train
    int32_t markUs = 0;
    int32_t spaceUs = 0;
    int pair = 0; // the Twp pair the digit names
    int64_t EndUs() const { return startUs + markUs + spaceUs; }
};

// One Twp pair before the end marker and how many digits in use name it.
struct SignalPairUse
{
    int index = 0;
    int32_t markUs = 0;
    int32_t spaceUs = 0;
    int uses = 0;
};

struct SignalTrain
{
    // One pulse per digit in use, in order; empty when problem is set.
    std::vector<SignalPulse> pulses;
    // Why the fields cannot be drawn, in words; empty when they can.
    QString problem;
    int64_t totalUs = 0;
    int marks = 0;  // pulses whose mark lasts longer than 0 µs
    int spaces = 0; // pulses whose space lasts longer than 0 µs
    std::optional<double> carrierKHz;
    int repeats = 0; // Twr
    // The pairs before the end marker (all 16 when none ends the list), also when problem is set.
    std::vector<SignalPairUse> pairs;

    bool Drawable() const { return problem.isEmpty(); }
};

// Reads an entry and its Carry cell. The fields do not fit the reading, and problem says so, when:
// the entry is all zero, Twb is 0 or outside 0 to 4096, a pair in use has a negative time, or a digit
// names a pair at or after the end marker.
SignalTrain BuildSignalTrain(const TransmitEntry& entry, const QString& carry);

// The carrier in kHz when the Carry text (trimmed) is a non-negative decimal number.
std::optional<double> CarrierFromCarry(const QString& carry);

// The first digit index (counted from 0, as in the Twd text) where the digit sequences in use of a
// and b differ; when one is the start of the other, the length of the shorter. None when they are
// the same. Twb outside 0 to 4096 counts as 0 or 4096.
std::optional<int> FirstDigitDifference(const TransmitEntry& a, const TransmitEntry& b);

// The part of the time line a plot shows: the time at its left edge and the scale.
struct SignalViewport
{
    double originUs = 0;
    double usPerPixel = 1;

    double TimeAt(double x) const { return originUs + x * usPerPixel; }
    double XAt(double us) const { return (us - originUs) / usPerPixel; }
};

// The finest scale a plot zooms to.
inline constexpr double kMinUsPerPixel = 0.05;

// The whole train of totalUs in widthPx pixels, with a small margin on both sides.
SignalViewport FitViewport(int64_t totalUs, int widthPx);
// Scales by factor (above 1 zooms in) around pixel x, so the time under x stays there; the scale
// stays between kMinUsPerPixel and the fitted one, and the view inside the fitted span.
SignalViewport ZoomViewport(const SignalViewport& view, double x, double factor, int64_t totalUs,
                            int widthPx);
// Moves the picture by dxPx pixels (positive: to the right), inside the fitted span.
SignalViewport PanViewport(const SignalViewport& view, double dxPx, int64_t totalUs, int widthPx);

// The range [first, last) of pulses that reach into the pixels 0 to widthPx.
std::pair<size_t, size_t> VisiblePulses(const SignalTrain& train, const SignalViewport& view, int widthPx);

// A corner of the drawn outline: at pixel x the level is high (mark) or low (space).
struct TracePoint
{
    double x = 0;
    bool high = false;
};
// The outline of the visible part of a train, low before and after it. Within one pixel column it
// keeps at most three corners (the level it enters, the other level, the level it leaves), so a
// train of thousands of pulses costs a few points per pixel once zoomed out.
std::vector<TracePoint> TraceOutline(const SignalTrain& train, const SignalViewport& view, int widthPx);

// A mark of the time axis and its text in ms.
struct TimeTick
{
    double x = 0;
    QString label;
};
// Ticks every 1, 2 or 5 times a power of ten µs, the smallest such step at least minSpacingPx wide.
std::vector<TimeTick> TimeAxisTicks(const SignalViewport& view, int widthPx, int minSpacingPx);

// A duration in µs as ms with three decimals: 7860 -> "7.860".
QString FormatMs(int64_t us);
