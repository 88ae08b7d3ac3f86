#pragma once
// A log pane that stays responsive under a flood of lines: each line is clipped to what a reader
// can use, and lines are collected and added to the pane in one step a few times a second instead
// of one layout pass per line. With a line limit the pane keeps the newest lines: past the limit
// the oldest go, one for each new one, so the lines that explain a failure stay in view.

#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

class GuiBatchedLog : public QObject
{
  public:
    explicit GuiBatchedLog(QPlainTextEdit* view);

    // Keeps at most lines lines, the newest (0: no limit).
    void SetLineLimit(int lines);
    void Append(const QString& line);
    void Clear();
    // The lines the pane holds, those not yet shown included.
    int LineCount() const { return lines_; }
    // Adds the collected lines to the pane now.
    void Flush();

  private:
    QPlainTextEdit* view_;
    QStringList pending_;
    QTimer flushTimer_;
    int lines_ = 0;
    int limit_ = 0;
    bool atEnd_ = true; // the view shows the last line; new lines keep it there
};
