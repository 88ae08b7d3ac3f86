#include "gui/GuiBatchedLog.h"

#include <QPlainTextEdit>
#include <QScrollBar>

#include "base/LogText.h"

namespace {

// Lines reach the pane at most this often: fast enough to read as live, rare enough that a flood
// costs a few layout passes a second.
constexpr int kFlushIntervalMs = 50;

} // namespace

GuiBatchedLog::GuiBatchedLog(QPlainTextEdit* view) : QObject(view), view_(view)
{
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &GuiBatchedLog::Flush);
    // A view at its end follows new lines, also when the range grows later (a horizontal scroll bar
    // appearing for a long line takes a row); one the user scrolled back stays where it is.
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { atEnd_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (atEnd_)
            bar->setValue(maximum);
    });
}

void GuiBatchedLog::SetLineLimit(int lines)
{
    limit_ = lines;
    // The pane drops its oldest blocks itself as lines are added past the limit.
    view_->setMaximumBlockCount(lines);
}

void GuiBatchedLog::Append(const QString& line)
{
    pending_.append(ClipLogLine(line));
    if (limit_ > 0 && pending_.size() > limit_)
        pending_.removeFirst();
    if (limit_ <= 0 || lines_ < limit_)
        ++lines_;
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void GuiBatchedLog::Clear()
{
    pending_.clear();
    flushTimer_.stop();
    view_->clear();
    lines_ = 0;
    atEnd_ = true;
}

void GuiBatchedLog::Flush()
{
    flushTimer_.stop();
    if (pending_.isEmpty())
        return;
    // One insertion for the whole batch; the scroll bar's range follows it (see the constructor).
    view_->appendPlainText(pending_.join(QLatin1Char('\n')));
    pending_.clear();
}
