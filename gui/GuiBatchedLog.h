#pragma once
// A log pane that stays responsive under a flood of lines: each line is clipped to what a reader
// can use, and lines are collected and added to the pane in one step a few times a second instead
// of one layout pass per line. The line count includes lines not yet shown, so a line limit works
// as if every line had been added at once.

#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

class GuiBatchedLog : public QObject
{
  public:
    explicit GuiBatchedLog(QPlainTextEdit* view);

    void Append(const QString& line);
    void Clear();
    int LineCount() const { return lines_; }
    // Adds the collected lines to the pane now.
    void Flush();

  private:
    QPlainTextEdit* view_;
    QStringList pending_;
    QTimer flushTimer_;
    int lines_ = 0;
    bool atEnd_ = true; // the view shows the last line; new lines keep it there
};
