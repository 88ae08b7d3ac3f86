#pragma once
// The terminal panel of the main window (pnlRecv): the receive log memoRecv and, in service mode,
// the send box with its history and preset commands. Sending is the window's: the panel says when
// the Send button was pressed, after asking first for a command that erases the device's memory.

#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class GuiBatchedLog;

class TerminalPanel : public QWidget
{
    Q_OBJECT

  public:
    explicit TerminalPanel(QWidget* parent);

    QWidget* pnlSend = nullptr;
    QPushButton* btnSendText = nullptr;
    QComboBox* cmbSendText = nullptr;
    QPushButton* btnRecvClear = nullptr;
    QPlainTextEdit* memoRecv = nullptr;

    // The send box is shown in service mode only.
    void ShowSendBox(bool shown);
    // The history: add the text unless it is there already.
    void AddSendHistory(const QString& text);
    // Enter in cmbSendText: the text goes to the history and the focus to btnSendText; nothing is
    // sent. False when there was no text.
    bool cmbSendTextEnter();
    // The Send button: sendClicked, unless the text erases or resets the device's memory and the
    // question before it was not answered Yes.
    void btnSendTextClick();
    void btnRecvClearClick();

    // The log: lines are stamped while Timestamps is on and shown with the next repaint.
    void ClearRecvLog();
    void AppendRecvLog(const QString& line);
    int RecvLogLineCount() const;
    // Shows the lines the log has collected for its next repaint now.
    void FlushRecvLog();

  signals:
    // The text in cmbSendText is to be sent.
    void sendClicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    GuiBatchedLog* recvLog_ = nullptr;
};
