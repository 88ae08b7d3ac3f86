#pragma once
// What vqx-cli shows and asks in place of the windows of the device operations and of the firmware
// update: questions answered on the terminal only with --confirm, messages and progress through
// CliOutput. The tables are a table document read from the files the command was given.

#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "device/DeviceOperation.h"
#include "editor/TableDocument.h"
#include "firmware/FirmwareDownload.h"
#include "link/ReplyTarget.h"

class CliConnection;
class CliOutput;

// A question on the terminal: the text on stderr, y or yes (any case) on stdin is Yes.
bool AskOnTerminal(const QString& caption, const QString& text);

class CliDeviceView : public DeviceOperationView, public ReplyTarget
{
  public:
    CliDeviceView(CliOutput& output, CliConnection& connection, bool confirm);

    // What the command works on, read from the files it was given.
    TableDocument document;
    // False: a register leaves the layout file beside the table file alone.
    bool writeLayout = true;
    // A register completed but its layout file could not be written.
    bool layoutWriteFailed = false;
    // The messages the operation showed, in order.
    QStringList told;
    // Reply lines in normal routing (the terminal's log).
    std::function<void(const QString& line)> onReplyLine;

    // DeviceOperationView
    bool CheckConnected() override;
    bool Ask(const QString& caption, const QString& text) override;
    void Tell(const QString& caption, const QString& text) override;
    void Log(const QString& line) override;
    void ReportProblem(const QString& text) override;
    void ReportResult(const QString& text) override;
    bool ServiceMode() const override { return false; }
    void ShowProgress(int done, int total, const QString& what) override;
    bool WriteLayoutFile(const QString& path) override;

    // ReplyTarget
    bool ReadBackRunning() const override { return document.ReadBackRunning(); }
    void HandleKeyLine(const QByteArray& line) override;
    void AppendRecvLog(const QString& line) override;

  private:
    CliOutput& output_;
    CliConnection& connection_;
    bool confirm_;
    int keyLinesRead_ = 0;
};

class CliFirmwareView : public FirmwareDownloadView
{
  public:
    CliFirmwareView(CliOutput& output, CliConnection& connection, bool confirm, const QString& hexPath);

    // The result the update reported ("Completed", "Cancel", "Failure"); empty before.
    QString result;
    // The update has gone back to idle after a transfer, or was refused at its start.
    std::function<void()> onIdle;

    bool CheckConnected() override;
    bool Ask(const QString& caption, const QString& text) override;
    void Tell(const QString& caption, const QString& text) override;
    void EndMsgBox(int) override {}
    void PlayCue(const QString&) override {}
    int DownloadState() const override { return state_; }
    void SetDownloadState(int state) override;
    QString HexFilePath() const override { return hexPath_; }
    QString ResetWaitText() const override { return QString::number(kDefaultResetWaitMs); }
    void ClearMainLog() override {}
    void SetButtonCaption(const QString&, bool) override {}
    void ShowErasing(bool shown) override;
    void SetFileButtonEnabled(bool) override {}
    void ShowStatus(int panel, const QString& text) override;
    void ShowProgress(bool) override {}
    void SetProgressMaximum(int maximum) override { progressMaximum_ = maximum; }
    void SetProgressPosition(int position) override;
    bool TerminalPaneVisible() const override { return false; }
    void AppendLog(const QString& line) override;
    void CloseWindow() override {}

  private:
    CliOutput& output_;
    CliConnection& connection_;
    bool confirm_;
    QString hexPath_;
    int state_ = kDownloadIdle;
    int progressMaximum_ = 0;
    QString address_;
};
