// Measures the signal view with the longest train an entry holds (4096 digits over 16 pairs): building
// the model, the outline of one picture fitted and zoomed in, and one paint of the whole pane into
// an image, fitted and in comparison. Prints the figures; nothing is asserted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QImage>

#include "gui/GuiSignalView.h"
#include "editor/SignalTrain.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same seed gives the same entry on every run, which keeps figures comparable. Two seeds
// differ only in their digits; the pairs and the length stay equal.
TransmitEntry LongestEntry(int seed)
{
    TransmitEntry entry;
    entry.Twc = 1;
    entry.Twr = 3;
    for (int k = 0; k < kTwpPairCount; ++k) {
        // The pairs run from 300 and 500 for k = 0 to 900 and 1850 for k = 15, so each digit value
        // has its own pair of times.
        entry.TwpFirst[static_cast<size_t>(k)] = 300 + 40 * k;
        entry.TwpSecond[static_cast<size_t>(k)] = 500 + 90 * k;
    }
    entry.Twb = kTwdCapacity;
    // Unsigned arithmetic wraps modulo 2^32 by definition: seed 2 gives 1013904227.
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (int j = 0; j < kTwdCapacity; ++j) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the digit comes from bit
        // 16 upwards. The remainder keeps it a valid pair index, 0 to 15.
        entry.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>((state >> 16) % kTwpPairCount);
    }
    return entry;
}

// The median of runs of action, in microseconds.
double MedianMicros(int runs, const std::function<void()>& action)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        action();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With an even number of runs this is the upper of the two middle values: times[100] of 200. A
    // few runs disturbed by other processes hardly move it, unlike a mean. At least one run is
    // needed.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
    // value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const TransmitEntry a = LongestEntry(1), b = LongestEntry(2);
    const QString carry = QStringLiteral("38");
    // Collects a number from the computed results, and the exit status reads it, so the compiler
    // can't discard the measured work as unused.
    std::size_t sink = 0;

    const double build = MedianMicros(200, [&] { sink += BuildSignalTrain(a, carry).pulses.size(); });
    const SignalTrain train = BuildSignalTrain(a, carry);
    const int width = 800;
    const SignalViewport fit = FitViewport(train.totalUs, width);
    const double outlineFit = MedianMicros(200, [&] { sink += TraceOutline(train, fit, width).size(); });
    const SignalViewport zoomed = ZoomViewport(fit, width / 2.0, 40, train.totalUs, width);
    const double outlineZoomed =
        MedianMicros(200, [&] { sink += TraceOutline(train, zoomed, width).size(); });
    const double difference = MedianMicros(200, [&] { sink += FirstDigitDifference(a, b).value_or(0); });

    GuiSignalView view;
    view.resize(1000, 260);
    view.show();
    // Lets the events pending from show() run now, so that they don't fall into the first timed
    // run.
    QApplication::processEvents();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const double showOne = MedianMicros(50, [&] {
        view.ShowEntries(SignalSource{1, &a, carry}, std::nullopt);
    });
    // These two paints rely on the single entry shown just before; they must stay ahead of the
    // call that adds the second one.
    const double paintOne = MedianMicros(50, [&] { view.render(&image); });
    const double paintPlot = MedianMicros(50, [&] { view.plot->render(&image); });
    // Switching to the comparison is done outside the timing, so the next figure holds painting
    // only.
    view.ShowEntries(SignalSource{1, &a, carry}, SignalSource{2, &b, carry});
    const double paintTwo = MedianMicros(50, [&] { view.render(&image); });

    std::printf("signal view, %d digits, %lld us train, %zu outline points fitted in %d px\n", kTwdCapacity,
                static_cast<long long>(train.totalUs), TraceOutline(train, fit, width).size(), width);
    std::printf("  build model            %9.1f us\n", build);
    std::printf("  outline, fitted        %9.1f us\n", outlineFit);
    std::printf("  outline, zoomed x40    %9.1f us\n", outlineZoomed);
    std::printf("  first difference      %9.1f us\n", difference);
    std::printf("  show one entry (model + figures + pairs) %9.1f us\n", showOne);
    std::printf("  paint pane, one train  %9.1f us\n", paintOne);
    std::printf("  paint picture alone    %9.1f us\n", paintPlot);
    std::printf("  paint pane, comparison %9.1f us\n", paintTwo);
    return sink == 0 ? 1 : 0;
}
