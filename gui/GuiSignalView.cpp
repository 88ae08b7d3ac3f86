/*
 * Draws the pulses of one or two entries as lanes stacked over a shared time axis, with figures
 * and a pair table beside them. ShowEntries drives it: it builds a train for each entry, fills the
 * figures and the pairs, and last moves the lanes into the plot. The plot keeps one viewport for
 * both lanes, so zoom and drag act on them alike, and the longer train sets the span. Wheel and
 * mouse handlers change just that viewport and ask for a repaint, which works out the picture from
 * lanes, viewport and size. Apart from this, an event filter reports Ctrl+clicks on a grid as
 * entry numbers.
 */
#include "gui/GuiSignalView.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Texts of the pane.
const char kDurationCaption[] = "Duration";
const char kMarksCaption[] = "Marks";
const char kCarrierCaption[] = "Carrier";
const char kRepeatCaption[] = "Repeat";
const char kDifferenceCaption[] = "First difference";
const char kSameDigitsText[] = "same digits";
const char kDigitText[] = "digit %1";
const char kMsUnit[] = "ms";
const char kKHzUnit[] = "kHz";
const char kNoValue[] = "-";
const char kNothingSelected[] = "No entry selected.";
const char* const kPairHeadings[] = {"#", "Mark µs", "Space µs", "Used"};

constexpr int kAxisHeight = 20;
constexpr int kTitleHeight = 16;
constexpr int kLabelHeight = 14; // pair indexes under the low line
constexpr int kTickSpacing = 70;
constexpr int kPairLabelMinWidth = 14; // a pulse at least this wide gets its pair index
constexpr int kSidePanelWidth = 196;
constexpr double kWheelStep = 1.25; // zoom per wheel notch

const QColor kBackground(0xff, 0xff, 0xff);
const QColor kGridLine(0xe2, 0xe6, 0xea);
const QColor kAxisText(0x40, 0x48, 0x50);
const QColor kDifference(0xd0, 0x20, 0x20);
// A lane takes its line and fill by its index modulo 2, so both arrays keep the same order. The
// figures use the same line colours for their headings.
const QColor kLaneLines[] = {QColor(0x1f, 0x4e, 0x9a), QColor(0x2e, 0x7d, 0x32)};
const QColor kLaneFills[] = {QColor(0xd6, 0xe4, 0xf7), QColor(0xd8, 0xef, 0xd6)};

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

QString EntryTitle(int number)
{
    // Pads with zeros to three digits: 7 gives "007", 42 gives "042"; a longer number is not cut.
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

QFont SmallFont(const QWidget* widget, int pixels)
{
    QFont font = widget->font();
    // Sized in pixels because the heights of axis, titles and labels are pixel constants too.
    font.setPixelSize(pixels);
    return font;
}

QString DurationText(const SignalTrain& train)
{
    return train.Drawable() ? FormatMs(train.totalUs) + QLatin1Char(' ') + Text(kMsUnit) : Text(kNoValue);
}

QString MarksText(const SignalTrain& train)
{
    return train.Drawable() ? QString::number(train.marks) : Text(kNoValue);
}

QString CarrierText(const SignalTrain& train)
{
    if (!train.carrierKHz)
        return Text(kNoValue);
    // Six significant digits without trailing zeros: 38.0 shows as "38", 38.461538 as "38.4615".
    return QString::number(*train.carrierKHz, 'g', 6) + QLatin1Char(' ') + Text(kKHzUnit);
}

// The time of the digit to mark in a train: its start, or the train's end when it has no such digit.
std::optional<int64_t> DifferenceTime(const SignalTrain& train, std::optional<int> difference)
{
    if (!difference || !train.Drawable())
        return std::nullopt;
    const size_t j = static_cast<size_t>(*difference);
    // With 40 pulses, digit 12 gives the start of pulses[12], while digit 40 or above gives the
    // end of the train.
    return j < train.pulses.size() ? train.pulses[j].startUs : train.totalUs;
}

// Turns Ctrl+left clicks on a grid into calls of mark_ and keeps them from the grid. It is a child
// of the grid and goes with it, so mark_ must stay callable as long as the grid lives.
class CompareClickFilter : public QObject
{
  public:
    CompareClickFilter(QTableView* grid, std::function<void(int)> mark)
        : QObject(grid), grid_(grid), mark_(std::move(mark))
    {
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->modifiers() & Qt::ControlModifier) || mouse->button() != Qt::LeftButton)
            return QObject::eventFilter(watched, event);
        // Just the press reports. The release and the double click are swallowed as well, so the
        // grid does not see half a click, and a Ctrl+double-click marks its row one time.
        if (type == QEvent::MouseButtonPress) {
            // The event comes from the viewport, so its y is what rowAt expects. Below the last
            // row rowAt gives -1 and nothing is marked; row 0 is entry 1.
            const int row = grid_->rowAt(mouse->position().toPoint().y());
            if (row >= 0)
                mark_(row + 1);
        }
        return true; // the grid's own selection stays where it is
    }

  private:
    QTableView* grid_;
    std::function<void(int)> mark_;
};

} // namespace

// ---- GuiSignalPlot ----

GuiSignalPlot::GuiSignalPlot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pbSignal"));
    // Move events then arrive just while a button is held, which is all that dragging needs.
    setMouseTracking(false);
    setCursor(Qt::OpenHandCursor);
    // Promises Qt that paintEvent covers the whole widget, which its first fillRect does; without
    // that fill old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize GuiSignalPlot::sizeHint() const
{
    return {320, 150};
}

QSize GuiSignalPlot::minimumSizeHint() const
{
    return {120, 60};
}

int GuiSignalPlot::PlotWidth() const
{
    // The margin is kept on both sides. At least 1, so a very narrow widget does not pass a zero
    // or negative width to the viewport functions.
    return std::max(1, width() - 2 * kPlotLeft);
}

int64_t GuiSignalPlot::SpanUs() const
{
    // Stays 0 with no lanes or with trains of no length; the wheel, the grid and the axis take
    // that as nothing to scale.
    int64_t span = 0;
    for (const SignalLane& lane : lanes_)
        span = std::max(span, lane.train.totalUs);
    return span;
}

void GuiSignalPlot::ShowLanes(std::vector<SignalLane> lanes, std::optional<int> difference)
{
    lanes_ = std::move(lanes);
    difference_ = difference;
    // New lanes start fitted: an earlier zoom or pan belonged to other trains and is dropped.
    FitAll();
}

void GuiSignalPlot::FitAll()
{
    view_ = FitViewport(SpanUs(), PlotWidth());
    fitted_ = true;
    update();
}

void GuiSignalPlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A fitted view is fitted again to the new width. One the user has zoomed goes through
    // PanViewport with a shift of 0 and the new width, so it is not reset.
    if (fitted_)
        view_ = FitViewport(SpanUs(), PlotWidth());
    else
        view_ = PanViewport(view_, 0, SpanUs(), PlotWidth());
}

void GuiSignalPlot::wheelEvent(QWheelEvent* event)
{
    // Qt reports 120 per notch of a usual wheel: 240 is 2 notches and zooms by 1.25 * 1.25 =
    // 1.5625, -120 zooms by 0.8. Finer devices give fractions of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 || SpanUs() <= 0) {
        // A purely horizontal wheel move or an empty plot leaves the event to the parent widget.
        event->ignore();
        return;
    }
    // Counted from the left end of the plot, as the x values of XAt are; the painting code adds
    // kPlotLeft back.
    const double x = event->position().x() - kPlotLeft;
    view_ = ZoomViewport(view_, x, std::pow(kWheelStep, notches), SpanUs(), PlotWidth());
    // More time per pixel means further out, so zooming back out to the fitted scale makes later
    // resizes fit again.
    fitted_ = view_.usPerPixel >= FitViewport(SpanUs(), PlotWidth()).usPerPixel;
    event->accept();
    update();
}

void GuiSignalPlot::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A value here means a drag is under way; mouseMoveEvent does nothing of its own without it.
    dragX_ = event->position().x();
    setCursor(Qt::ClosedHandCursor);
}

void GuiSignalPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragX_)
        return QWidget::mouseMoveEvent(event);
    const double x = event->position().x();
    view_ = PanViewport(view_, x - *dragX_, SpanUs(), PlotWidth());
    // Moves along with the pointer, so the next event pans by the new distance alone: from 100 to
    // 110 to 115 pans by 10, then by 5.
    dragX_ = x;
    update();
}

void GuiSignalPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragX_.reset();
    setCursor(Qt::OpenHandCursor);
}

void GuiSignalPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class would treat the double click as another press. This override does not call
    // it, so the second press starts no drag.
    if (event->button() == Qt::LeftButton)
        FitAll();
}

void GuiSignalPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const QRect axis(0, height() - kAxisHeight, width(), kAxisHeight);
    // At least 1, because the height is divided by it even when there are no lanes. At a height of
    // 150, two lanes get (150 - 20) / 2 = 65 px each.
    const int laneCount = std::max<int>(1, static_cast<int>(lanes_.size()));
    const int laneHeight = (height() - kAxisHeight) / laneCount;
    if (lanes_.empty()) {
        painter.setPen(kAxisText);
        painter.setFont(SmallFont(this, 12));
        painter.drawText(rect().adjusted(0, 0, 0, -kAxisHeight), Qt::AlignCenter, Text(kNothingSelected));
    }
    // Grid lines of the ticks behind the trains.
    if (SpanUs() > 0) {
        painter.setPen(kGridLine);
        // Same arguments as in PaintAxis, so the grid lines meet the axis ticks. Drawn before the
        // lanes, which then lie on top.
        for (const TimeTick& tick : TimeAxisTicks(view_, PlotWidth(), kTickSpacing)) {
            const int x = kPlotLeft + static_cast<int>(std::lround(tick.x));
            painter.drawLine(x, 0, x, axis.top());
        }
    }
    for (size_t i = 0; i < lanes_.size(); ++i) {
        const QRect area(0, static_cast<int>(i) * laneHeight, width(), laneHeight);
        PaintLane(painter, lanes_[i], area, static_cast<int>(i));
    }
    PaintAxis(painter, axis);
}

void GuiSignalPlot::PaintAxis(QPainter& painter, const QRect& area) const
{
    painter.setFont(SmallFont(this, 10));
    painter.setPen(kAxisText);
    painter.drawLine(area.left(), area.top(), area.right(), area.top());
    if (SpanUs() <= 0)
        return;
    const QFontMetrics metrics(painter.font());
    for (const TimeTick& tick : TimeAxisTicks(view_, PlotWidth(), kTickSpacing)) {
        const int x = kPlotLeft + static_cast<int>(std::lround(tick.x));
        painter.drawLine(x, area.top(), x, area.top() + 4);
        const int w = metrics.horizontalAdvance(tick.label);
        // Centres the label on its tick with 2 px to spare on each side: at x = 100 and a width of
        // 20 the box runs from 88 to 112.
        painter.drawText(QRect(x - w / 2 - 2, area.top() + 4, w + 4, area.height() - 4), Qt::AlignCenter,
                         tick.label);
    }
    const QString unit = Text(kMsUnit);
    const int unitWidth = metrics.horizontalAdvance(unit) + 4;
    // Painted after the tick labels: the white patch covers a label that reaches into the corner,
    // so it does not run into the unit.
    painter.fillRect(QRect(area.right() - unitWidth, area.top() + 1, unitWidth, area.height() - 1),
                     kBackground);
    painter.drawText(QRect(area.right() - unitWidth, area.top() + 4, unitWidth, area.height() - 4),
                     Qt::AlignCenter, unit);
}

void GuiSignalPlot::PaintLane(QPainter& painter, const SignalLane& lane, const QRect& area, int index) const
{
    const QColor line = kLaneLines[index % 2], fill = kLaneFills[index % 2];
    if (!lane.train.Drawable()) {
        // Comes before the problem text, which has no font of its own and is drawn in the one set
        // for the title.
        PaintLaneTitle(painter, lane.title, area, line);
        painter.setPen(kDifference);
        painter.drawText(area.adjusted(kPlotLeft, kTitleHeight, -kPlotLeft, 0),
                         Qt::AlignCenter | Qt::TextWordWrap, lane.train.problem);
        return;
    }
    const double highY = area.top() + kTitleHeight + 2;
    // In a lane at y = 0 and 65 px high, the high line lies at 0 + 16 + 2 = 18 and the low line at
    // 64 - 14 = 50, as bottom() is the last row inside the area.
    const double lowY = area.bottom() - kLabelHeight;
    // Too flat to tell high from low: such a lane stays blank, without its title.
    if (lowY - highY < 4)
        return;

    // The polyline gets one point per outline point in the same order; the mark loop below relies
    // on sharing the index.
    const std::vector<TracePoint> outline = TraceOutline(lane.train, view_, PlotWidth());
    QPolygonF trace;
    trace.reserve(static_cast<qsizetype>(outline.size()) + 2);
    for (const TracePoint& p : outline)
        trace.append(QPointF(kPlotLeft + p.x, p.high ? highY : lowY));
    painter.save();
    // Keeps trace, labels and difference line out of the side margins, also when the view shows
    // just part of the train. It holds until restore().
    painter.setClipRect(QRect(kPlotLeft, area.top(), PlotWidth() + 1, area.height()));
    // Marks filled as rectangles: one polygon of thousands of corners fills far slower.
    QList<QRectF> marks;
    // Two high points in a row are the top edge of a mark; a change of level is a vertical edge
    // and gets no fill. Written as i + 1 < size because size - 1 would wrap around for an empty
    // outline.
    for (size_t i = 0; i + 1 < outline.size(); ++i) {
        if (outline[i].high && outline[i + 1].high)
            marks.append(
                QRectF(QPointF(trace[qsizetype(i)].x(), highY), QPointF(trace[qsizetype(i) + 1].x(), lowY)));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRects(marks);
    painter.setPen(QPen(line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawPolyline(trace);

    // Pair indexes under the pulses once they are wide enough to read.
    const auto [first, last] = VisiblePulses(lane.train, view_, PlotWidth());
    // The range excludes last. If it is empty, max_element would return its end, which must not be
    // dereferenced.
    if (first < last) {
        const SignalPulse& widest =
            *std::max_element(lane.train.pulses.begin() + static_cast<std::ptrdiff_t>(first),
                              lane.train.pulses.begin() + static_cast<std::ptrdiff_t>(last),
                              [](const SignalPulse& a, const SignalPulse& b) {
                                  return a.EndUs() - a.startUs < b.EndUs() - b.startUs;
                              });
        // When even the widest visible pulse is too narrow the whole loop is skipped. At 50 µs per
        // pixel a pulse of 800 µs is 16 px wide and gets a label, one of 600 µs is 12 px and does
        // not.
        if ((widest.EndUs() - widest.startUs) / view_.usPerPixel >= kPairLabelMinWidth) {
            painter.setFont(SmallFont(this, 10));
            painter.setPen(kAxisText);
            for (size_t i = first; i < last; ++i) {
                const SignalPulse& pulse = lane.train.pulses[i];
                const double x0 = view_.XAt(double(pulse.startUs)), x1 = view_.XAt(double(pulse.EndUs()));
                if (x1 - x0 < kPairLabelMinWidth)
                    continue;
                const QRectF box(kPlotLeft + x0, lowY + 1, x1 - x0, kLabelHeight - 1);
                // Hexadecimal as in the pair table, so pair 10 reads "A" in both.
                painter.drawText(box, Qt::AlignCenter, QString::number(pulse.pair, 16).toUpper());
            }
        }
    }

    // Worked out for each lane from its own train: the same digit can start at different times in
    // the two lanes, so the dashed lines need not line up.
    if (const std::optional<int64_t> at = DifferenceTime(lane.train, difference_)) {
        const double x = kPlotLeft + view_.XAt(double(*at));
        painter.setPen(QPen(kDifference, 2, Qt::DashLine));
        painter.drawLine(QPointF(x, area.top() + 2), QPointF(x, area.bottom()));
        painter.setFont(SmallFont(this, 10));
        painter.drawText(QPointF(x + 3, area.top() + 12), Text(kDigitText).arg(*difference_));
    }
    // Lifts the clip before the title is drawn, as its box starts just 2 px from the lane's left
    // edge.
    painter.restore();
    // Over the trace, so a mark at the very start does not hide it.
    PaintLaneTitle(painter, lane.title, area, line);
}

void GuiSignalPlot::PaintLaneTitle(QPainter& painter, const QString& title, const QRect& area,
                                   const QColor& colour) const
{
    painter.setFont(SmallFont(this, 11));
    const QRect box(area.left() + 2, area.top() + 1,
                    QFontMetrics(painter.font()).horizontalAdvance(title) + 6, kTitleHeight - 2);
    painter.fillRect(box, kBackground);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, title);
}

// ---- GuiSignalView ----

std::vector<std::pair<QColor, QColor>> SignalPlotTextColours()
{
    // Text colour first, background second. The lane lines belong here because they also colour
    // the lane titles and the headings of the figures.
    return {{kAxisText, kBackground},
            {kDifference, kBackground},
            {kLaneLines[0], kBackground},
            {kLaneLines[1], kBackground}};
}

GuiSignalView::GuiSignalView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlSignal"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(4);
    plot = new GuiSignalPlot(this);
    // The stretch gives the plot the spare width; the side panel stays at its fixed one.
    row->addWidget(plot, 1);

    // White like the picture beside it, so the lanes' colours read the same in the figures.
    auto* side = new QWidget(this);
    side->setObjectName(QStringLiteral("pnlSignalSide"));
    side->setFixedWidth(kSidePanelWidth);
    // A plain child widget does not paint its Window colour by itself, so the white palette set
    // below would have no effect without this.
    side->setAutoFillBackground(true);
    QPalette paper = side->palette();
    paper.setColor(QPalette::Window, kBackground);
    paper.setColor(QPalette::WindowText, Qt::black);
    side->setPalette(paper);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 2, 0);
    column->setSpacing(2);
    lblSignalFigures = new QLabel(side);
    lblSignalFigures->setObjectName(QStringLiteral("lblSignalFigures"));
    lblSignalFigures->setTextFormat(Qt::RichText);
    lblSignalFigures->setFont(SmallFont(this, 11));
    lblSignalFigures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sGridSignalPairs = new QTableWidget(0, 4, side);
    sGridSignalPairs->setObjectName(QStringLiteral("sGridSignalPairs"));
    sGridSignalPairs->setFont(SmallFont(this, 11));
    sGridSignalPairs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sGridSignalPairs->setSelectionMode(QAbstractItemView::NoSelection);
    sGridSignalPairs->setFocusPolicy(Qt::NoFocus);
    sGridSignalPairs->verticalHeader()->hide();
    sGridSignalPairs->verticalHeader()->setMinimumSectionSize(15);
    sGridSignalPairs->verticalHeader()->setDefaultSectionSize(15);
    sGridSignalPairs->horizontalHeader()->setFont(SmallFont(this, 10));
    sGridSignalPairs->horizontalHeader()->setMinimumSectionSize(20);
    QStringList headings;
    for (const char* heading : kPairHeadings)
        headings << Text(heading);
    sGridSignalPairs->setHorizontalHeaderLabels(headings);
    // Together 168 px. The panel has 196 - 2 = 194 px inside its margin, which leaves 26 px for
    // the frame and a vertical scroll bar.
    const int widths[] = {22, 50, 56, 40};
    for (int c = 0; c < 4; ++c)
        sGridSignalPairs->setColumnWidth(c, widths[c]);
    // Base and Text are set together, so a dark desktop theme cannot leave light digits on the
    // white table.
    QPalette white = sGridSignalPairs->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    sGridSignalPairs->setPalette(white);
    column->addWidget(lblSignalFigures);
    column->addWidget(sGridSignalPairs, 1);
    row->addWidget(side);
    // Fills the pane with its state for no entry. It writes to the label, the table and the plot,
    // so it has to follow their creation.
    ShowEntries(SignalSource{}, std::nullopt);
}

void GuiSignalView::ShowEntries(const SignalSource& primary, const std::optional<SignalSource>& compared)
{
    std::vector<SignalLane> lanes;
    if (primary.entry)
        lanes.push_back(
            SignalLane{EntryTitle(primary.number), BuildSignalTrain(*primary.entry, primary.carry)});
    // Needs both entries: with no primary entry the compared one is not shown either, and the plot
    // stays empty.
    const bool comparing = primary.entry && compared && compared->entry;
    std::optional<int> difference;
    if (comparing) {
        lanes.push_back(
            SignalLane{EntryTitle(compared->number), BuildSignalTrain(*compared->entry, compared->carry)});
        // No value here means that no digit differs. Without a comparison it has no value either,
        // which is why comparing is passed to ShowFigures as well.
        difference = FirstDigitDifference(*primary.entry, *compared->entry);
    }
    // Figures and pairs read the lanes, so they come before the move into the plot below. The pair
    // table shows the primary entry alone.
    ShowFigures(lanes, difference, comparing);
    ShowPairs(lanes.empty() ? SignalTrain{} : lanes.front().train);
    plot->ShowLanes(std::move(lanes), difference);
}

void GuiSignalView::ShowFigures(const std::vector<SignalLane>& lanes, std::optional<int> difference,
                                bool comparing)
{
    if (lanes.empty()) {
        lblSignalFigures->setText(Text(kNothingSelected));
        lblSignalFigures->setFixedHeight(lblSignalFigures->sizeHint().height());
        return;
    }
    auto cell = [](const QString& text) {
        return QStringLiteral("<td align=right>%1</td>").arg(text.toHtmlEscaped());
    };
    // Builds one table row with a value column per lane; valueOf is a generic parameter so that it
    // takes both the text functions and a lambda.
    auto row = [&](const char* caption, auto valueOf) {
        QString html = QStringLiteral("<tr><td>%1</td>").arg(Text(caption));
        for (const SignalLane& lane : lanes)
            html += cell(valueOf(lane.train));
        return html + QStringLiteral("</tr>");
    };
    QString html = QStringLiteral("<table cellspacing=0 cellpadding=1><tr><td></td>");
    for (size_t i = 0; i < lanes.size(); ++i)
        html += QStringLiteral("<td align=right><b><font color=%1>%2</font></b></td>")
                    .arg(kLaneLines[i % 2].name(), lanes[i].title);
    html += QStringLiteral("</tr>");
    html += row(kDurationCaption, DurationText);
    html += row(kMarksCaption, MarksText);
    html += row(kCarrierCaption, CarrierText);
    html += row(kRepeatCaption, [](const SignalTrain& t) { return QString::number(t.repeats); });
    html += QStringLiteral("</table>");
    if (comparing) {
        const QString verdict = difference ? Text(kDigitText).arg(*difference) : Text(kSameDigitsText);
        html += QStringLiteral("%1: <font color=%2>%3</font>")
                    .arg(Text(kDifferenceCaption), kDifference.name(), verdict.toHtmlEscaped());
    }
    lblSignalFigures->setText(html);
    // The pair table below takes the rest of the height: the figures keep all their lines.
    QTextDocument document;
    // The document stands in for the label to measure the height, so it needs the same font. A
    // height of 73.2 is rounded up to 74 and gets 2 px to spare.
    document.setDefaultFont(lblSignalFigures->font());
    document.setHtml(html);
    lblSignalFigures->setFixedHeight(static_cast<int>(std::ceil(document.size().height())) + 2);
}

void GuiSignalView::ShowPairs(const SignalTrain& train)
{
    // Adds or drops rows to match the train; a train without pairs empties the table.
    sGridSignalPairs->setRowCount(static_cast<int>(train.pairs.size()));
    for (int r = 0; r < static_cast<int>(train.pairs.size()); ++r) {
        const SignalPairUse& pair = train.pairs[static_cast<size_t>(r)];
        const QString texts[] = {QString::number(pair.index, 16).toUpper(), QString::number(pair.markUs),
                                 QString::number(pair.spaceUs), QString::number(pair.uses)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one that was in the cell, so
            // repeated calls do not pile up items.
            sGridSignalPairs->setItem(r, c, item);
        }
    }
}

void InstallCompareClicks(QTableView* grid, std::function<void(int entry)> mark)
{
    // Mouse events of a table view arrive at its viewport, not at the view itself. Qt asks the
    // filter installed last first, and this one consumes Ctrl+clicks, so a second call on the same
    // grid would silence the first callback.
    grid->viewport()->installEventFilter(new CompareClickFilter(grid, std::move(mark)));
}
