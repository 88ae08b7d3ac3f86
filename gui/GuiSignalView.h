#pragma once
// The signal view: a pane that paints the pulse train of a transmit entry (and of a second one for
// comparison) with its figures and pair table beside it. It only paints what SignalTrain computes.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "editor/SignalTrain.h"
#include "editor/TransmitTable.h"

class QLabel;
class QPainter;
class QTableView;
class QTableWidget;

// Caption of the button that folds and unfolds the pane.
inline constexpr char kSignalToggleCaption[] = "Signal";

// One entry as the pane reads it.
struct SignalSource
{
    int number = 0; // 1 to 200
    const TransmitEntry* entry = nullptr;
    QString carry; // the Carry cell
};

// One train drawn in its own lane.
struct SignalLane
{
    QString title;
    SignalTrain train;
};

// The picture: one or two lanes over one time axis in ms. The wheel zooms around the cursor,
// dragging pans, a double click fits the whole train again.
class GuiSignalPlot : public QWidget
{
  public:
    explicit GuiSignalPlot(QWidget* parent = nullptr);

    // Shows the lanes fitted to the longest train; difference is the digit index to mark.
    void ShowLanes(std::vector<SignalLane> lanes, std::optional<int> difference);
    void FitAll();

    const std::vector<SignalLane>& Lanes() const { return lanes_; }
    std::optional<int> Difference() const { return difference_; }
    const SignalViewport& Viewport() const { return view_; }
    // Pixels of the time line and where it starts in the widget.
    int PlotWidth() const;
    static constexpr int kPlotLeft = 8;
    // The longest train's length: the span the view is kept in.
    int64_t SpanUs() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void PaintLane(QPainter& painter, const SignalLane& lane, const QRect& area, int index) const;
    void PaintAxis(QPainter& painter, const QRect& area) const;
    void PaintLaneTitle(QPainter& painter, const QString& title, const QRect& area,
                        const QColor& colour) const;

    std::vector<SignalLane> lanes_;
    std::optional<int> difference_;
    SignalViewport view_;
    bool fitted_ = true; // the whole train is in view: a resize fits it again
    std::optional<double> dragX_;
};

// The text colours the picture paints, each with the background it paints them on.
std::vector<std::pair<QColor, QColor>> SignalPlotTextColours();

// The pane: the picture on the left, the figures and the pair table on the right.
class GuiSignalView : public QWidget
{
  public:
    explicit GuiSignalView(QWidget* parent = nullptr);

    // Shows primary, and compared one lane below it on the same time axis when given; fits the
    // picture. A source without an entry shows an empty pane.
    void ShowEntries(const SignalSource& primary, const std::optional<SignalSource>& compared);

    GuiSignalPlot* plot = nullptr;
    QLabel* lblSignalFigures = nullptr;
    QTableWidget* sGridSignalPairs = nullptr;

  private:
    void ShowFigures(const std::vector<SignalLane>& lanes, std::optional<int> difference, bool comparing);
    void ShowPairs(const SignalTrain& train);
};

// Ctrl+click on a row of grid calls mark with its entry number (row + 1) and leaves the grid's
// selection where it is.
void InstallCompareClicks(QTableView* grid, std::function<void(int entry)> mark);
