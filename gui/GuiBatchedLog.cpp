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
}

void GuiBatchedLog::Append(const QString& line)
{
    pending_.append(ClipLogLine(line));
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
}

void GuiBatchedLog::Flush()
{
    flushTimer_.stop();
    if (pending_.isEmpty())
        return;
    // One insertion for the whole batch; appendPlainText keeps the view at the end when it was.
    view_->appendPlainText(pending_.join(QLatin1Char('\n')));
    pending_.clear();
}
