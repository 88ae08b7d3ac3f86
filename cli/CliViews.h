#pragma once
// The windows of the device operations and of the firmware update as vqx-cli stands in for them:
// the key table and the transmit table as data read from the files, questions answered on the
// terminal only with --confirm, messages and progress through CliOutput.

#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "device/DeviceOperation.h"
#include "editor/KeyTable.h"
#include "editor/TransmitTable.h"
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

    KeyTableData keys;
    std::unique_ptr<TransmitTableData> table;
    QString tablePath;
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
    bool ServiceMode() const override { return false; }
    QString KeyCell(int c, int r) const override;
    void SetKeyCell(int c, int r, const QString& text) override;
    KeyCellPos CurrentKeyCell() const override { return current_; }
    void SelectKeyRow(int r) override;
    void SelectKeyColumn(int c) override;
    const TransmitEntry& TransmitRecord(int n) const override;
    QString TransmitResult(int n) const override;
    int CurrentTransmitEntry() const override { return transmitRow_; }
    void SelectTransmitRow(int n) override;
    void SetRegisterRunning(bool running) override;
    void SetReadBackRunning(bool running) override;
    void SetTableEdited(bool) override {}
    QString TableFilePath() const override { return tablePath; }
    bool WriteLayoutFile(const QString& path) override;

    // ReplyTarget
    bool ReadBackRunning() const override { return readBackRunning_; }
    void HandleKeyLine(const QByteArray& line) override;
    void AppendRecvLog(const QString& line) override;

  private:
    // The window's cell-selection rule: the transmit table follows the selected step's entry.
    void FollowSelectedStep();
    void ShowProgress(int done);

    CliOutput& output_;
    CliConnection& connection_;
    bool confirm_;
    KeyCellPos current_{1, 1};
    int transmitRow_ = 1;
    bool registerRunning_ = false;
    bool readBackRunning_ = false;
    QList<int> usedEntries_; // a register's entries, for its progress
    int progressDone_ = 0;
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
