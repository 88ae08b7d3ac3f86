#pragma once
// The firmware update as a GUI-free sequence: the Download button's start, cancel and reset, the
// boot loader's request for the file, the transfer of the HEX lines with an acknowledgement wait
// after every 150th line, and the result report. It sends through SendCommand, waits with WaitReply
// and talks to its window, a test or a command line through FirmwareDownloadView. GUI thread only.
//
// The file is read and every record checked when an update starts, before "DNL:0011" goes out; the
// bytes checked are kept and are the ones sent, so a corrupt file never leaves the device erased and
// a file changed on disk afterwards is not sent unchecked. The update holds the port (PortClaim)
// from its start until it ends.
//
// The transfer lets pending events run after every line, so replies, acknowledgements and a click
// on the button (cancel) are taken while it runs; it waits without spinning. The start and the
// transfer wait for the device, so neither ever runs inside the handling of a received frame (no
// further byte could be read there): started from one, they are put off until it has returned.
//
// A device may already be in its boot loader when an update starts (left there by an earlier
// failure, a cancel or an interrupted update). Its loader then announces itself in answer to "Ver";
// the start leaves out its "Reset" (on which the loader would leave) and goes on with the loader that
// is there. The file is sent only to a loader whose announcement was answered after the last "Reset"
// of the start: once the device has left its loader, acknowledgements mean nothing for the image.

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include "firmware/HexFile.h"
#include "link/PortClaim.h"
#include "link/ReplyTarget.h"

// Texts of the update (captions, status texts, commands).
inline constexpr char kDownloadCaption[] = "Download";
inline constexpr char kBusyCaption[] = "Busy";
// Download pressed with no file chosen (status panel 3).
inline constexpr char kNoHexFileText[] = "No HEX file chosen: choose one with File";
inline constexpr char kDownloadWarningCaption[] = "Warning";
inline constexpr char kNoLinkText[] = "と通信出来ません。"; // UTF-8, after the device name
inline constexpr char kUpdateQuestion[] = "Update the firmware of ";
inline constexpr char kNowErasing[] = "Now Erasing ...";
inline constexpr char kNowDownloading[] = "Now Downloading ...";
inline constexpr char kHexCantOpen[] = "Can't open ... ";
inline constexpr char kNothingSent[] = "The file is not sent; the device was not touched.";
inline constexpr char kAckTimeout[] = "Ack Tout!";
inline constexpr char kDownloadCompleted[] = "Completed";
inline constexpr char kDownloadCancelled[] = "Cancel";
inline constexpr char kDownloadFailed[] = "Failure";
inline constexpr char kDnlCommand[] = "DNL:0011";
inline constexpr char kVerCommand[] = "Ver";
inline constexpr char kResetCommand[] = "Reset";

// Where a failed or stopped update leaves the device, and what recovers it, in plain words.
inline constexpr char kLeftInLoaderText[] =
    "the device waits in its boot loader without whole firmware; a new update recovers it";
inline constexpr char kRunsFirmwareText[] = "the device still runs its firmware; nothing was written";
inline constexpr char kNoAnswerStateText[] =
    "the device does not answer; it may wait in its boot loader without whole firmware; a new update "
    "recovers it";
// A stop before "Reset" after "DNL:0011" went out: the device runs, but is armed for its loader.
inline constexpr char kArmedForLoaderText[] =
    "the update stopped before \"Reset\": the device still runs its firmware, but its next reset starts "
    "its boot loader";
// Download pressed while the file is being sent.
inline constexpr char kStopTransferQuestion[] =
    "Stop the update? The device will wait in its boot loader without whole firmware; a new update "
    "recovers it.";
inline constexpr char kIdentifyCommand[] = "V";

// The name the update claims the port under.
inline constexpr char kFirmwareUser[] = "firmware update";

// Lines sent between two acknowledgement waits.
inline constexpr int kAckInterval = 150;
inline constexpr int kDefaultResetWaitMs = 500;
inline constexpr int kAutoStartMs = 1000;
inline constexpr uint32_t kDnlWaitMs = 100;
inline constexpr uint32_t kVerWaitMs = 500;
inline constexpr uint32_t kAckLnoWaitMs = 500;
inline constexpr uint32_t kAckWaitMs = 5000;
// After the end record: the boot loader has had its say once it has sent nothing for this long.
inline constexpr uint32_t kEndQuietMs = 1000;
// A loader that never falls quiet after the end record does not hold the update for ever.
inline constexpr uint32_t kEndQuietBoundMs = 15000;
// After "Reset" and the reset wait, "V" is asked this many times, this far apart.
inline constexpr int kIdentifyTries = 3;
inline constexpr uint32_t kIdentifyWaitMs = 1000;
// The longest wait for written lines to leave the port.
inline constexpr uint32_t kDrainBoundMs = 60000;

// downloadState, kept in the Download button's Tag.
enum DownloadStateValue : int {
    kDownloadIdle = 0,
    kDownloadWaitingForLoader = 1,
    kDownloadSending = 2,
    kDownloadCancelRequested = 3,
};

// "AckLno:%03d".
QByteArray AckLnoCommand(int lines);

// The "Reset to Wait" field as milliseconds: a decimal number, or 500 when it is not one.
int ResetWaitFromText(const QString& text);

// A firmware file read and checked, ready to send: the lines up to and including the end line, each
// with its end offset in the file's data.
struct PreparedHexFile
{
    QString path;
    qsizetype dataSize = 0;
    QList<HexLine> lines;
    ErasePages erase;
};

// What reading and checking a firmware file gave. problem is one line saying why the file is refused
// ("Can't open ... " and the path, its size, or the first bad record); empty when the file is good.
struct HexFilePreparation
{
    enum class Outcome { Ready, CannotOpen, ReadFailed, TooLarge, BadRecord };
    Outcome outcome = Outcome::CannotOpen;
    PreparedHexFile file;
    QString problem;
    bool ready() const { return outcome == Outcome::Ready; }
};

// Reads the whole file (at most kMaxHexFileSize bytes), cuts it into lines and checks every record.
HexFilePreparation PrepareHexFile(const QString& path);

// The message that refuses a prepared file: the path, the problem and that nothing was sent.
QString HexRefusalText(const HexFilePreparation& prepared);

// Where the device is after an update that did not complete.
enum class DeviceWhere {
    Loader,   // waiting in its boot loader without whole firmware
    Firmware, // still running its firmware
    Silent,   // not answering
};

// Why an update ended with "Failure" (or "Cancel"), and where it left the device.
struct DownloadFailure
{
    enum class Kind {
        None,
        EraseError,      // the boot loader reported "error" after it was asked to erase
        LoaderError,     // the boot loader reported "error" during the transfer or after the end record
        AckTimeout,      // no acknowledgement after a 150th line
        LinkLost,        // the port failed or hung up during the transfer
        FileUnreadable,  // the file could not be read when the boot loader asked for it
        PortBusy,        // the port was held by another part of the tool
        LoaderRestarted, // the boot loader announced itself again during the transfer
        EndNotQuiet,     // the boot loader never fell quiet after the end record
        NotBack,         // nothing answered "V" after "Reset"
        StillInLoader,   // the boot loader still answered "V" after "Reset"
        NeverAsked,      // the boot loader never asked for the file
        Stopped,         // the user stopped the transfer
    };
    Kind kind = Kind::None;
    int line = 0;        // HEX lines the port took when it happened
    int lines = 0;       // HEX lines of the file
    QString loaderLine;  // the boot loader's own line (the errors)
    DeviceWhere where = DeviceWhere::Loader;
};

// Why, where the device is and what recovers it: "the boot loader stopped acknowledging after line
// 150 of 600; the device waits in its boot loader ..." and the like; empty for None.
QString DownloadFailureText(const DownloadFailure& failure);

// How the last update ended.
enum class DownloadOutcome { None, Completed, Cancelled, Failed };

// What the update needs from its window. Status panels: 2 the address being sent, 3 messages.
class FirmwareDownloadView
{
  public:
    virtual ~FirmwareDownloadView() = default;

    // Brings the link up (reopening the port, searching for it when needed); warns the user itself
    // and returns false when it cannot.
    virtual bool CheckConnected() = 0;
    // A question with Yes and No: true for Yes.
    virtual bool Ask(const QString& caption, const QString& text) = 0;
    // A report with OK; returns when the user has closed it.
    virtual void Tell(const QString& caption, const QString& text) = 0;
    // Ends a message box that is shown with the given result (1 OK, 2 cancel); nothing when none is.
    virtual void EndMsgBox(int result) = 0;
    virtual void PlayCue(const QString& path) = 0;

    // downloadState, kept in the Download button's Tag.
    virtual int DownloadState() const = 0;
    virtual void SetDownloadState(int state) = 0;
    // The chosen firmware file (pnlHex); empty when none.
    virtual QString HexFilePath() const = 0;
    // The text of "Reset to Wait".
    virtual QString ResetWaitText() const = 0;

    // The main window's receive log memoRecv.
    virtual void ClearMainLog() = 0;
    // The Download button's caption and its colour (busy: blue; otherwise the window text colour).
    virtual void SetButtonCaption(const QString& caption, bool busy) = 0;
    // lblMsg with "Now Erasing ...".
    virtual void ShowErasing(bool shown) = 0;
    virtual void SetFileButtonEnabled(bool enabled) = 0;
    virtual void ShowStatus(int panel, const QString& text) = 0;
    virtual void ShowProgress(bool shown) = 0;
    virtual void SetProgressMaximum(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // The window's terminal pane (and so its log) is shown.
    virtual bool TerminalPaneVisible() const = 0;
    // A line for the window's log memoDownload.
    virtual void AppendLog(const QString& line) = 0;
    // Closes the window with the OK result.
    virtual void CloseWindow() = 0;
    // Lets pending events run once (received bytes, replies, a click on the button).
    virtual void ProcessPendingEvents();
};

class FirmwareDownload
{
  public:
    explicit FirmwareDownload(FirmwareDownloadView& view);
    ~FirmwareDownload();
    FirmwareDownload(const FirmwareDownload&) = delete;
    FirmwareDownload& operator=(const FirmwareDownload&) = delete;

    // Starts the transfer kAutoStartMs after the boot loader has asked for the file; disabled at rest.
    QTimer tmAutoStart;

    // The Download button: start in state 0, cancel in states 1 and 2, reset in state 3.
    void btnDownloadClick();
    // The boot loader asked for the file ("Please send [.hex] file"), in any state.
    void OnHexRequest();
    // tmAutoStart fired: stops it and runs the transfer.
    void tmAutoStartTimer();
    // One transfer with its result report.
    void RunDownload();
    // The erase page count of the file at path, with its summary in status panel 3; 0 when the file
    // cannot be read ("Can't open ... " and the path in panel 3 when it opened but could not be read).
    int CountErasePages(const QString& path);

    // The boot loader's announcement was answered with the erase request.
    void OnLoaderAnnounced();
    // The boot loader never asked for the file and the update is given up: asks "V" to learn where
    // the device is, and records the failure with it.
    void GiveUpWaitingForLoader();
    // Ends an update that was cancelled while nothing of it is on the stack (no start, no
    // transfer): reports where a device that left its firmware is, and goes back to idle.
    void EndCancelledUpdate();

    // What the reply routing reads and calls while the window is shown.
    int DownloadState() const { return view_.DownloadState(); }
    // While an update holds its file, the pages of the bytes it sends (another file chosen meanwhile
    // changes nothing); otherwise the count of the chosen file.
    int ErasePageCount() const { return file_ ? file_->erase.pages : erasePageCount_; }
    void SetErasePageCount(int pages) { erasePageCount_ = pages; }
    void CloseVisibleMsgBox() { view_.EndMsgBox(2); }
    void ShowDownloadStatus(const QString& text) { view_.ShowStatus(3, text); }
    // The boot loader reported "error" (its line, when known). During the transfer the transfer
    // stops; after the erase request and before the transfer the update ends with "Failure"; before
    // the erase request it comes from a loader left waiting for a file and fails nothing.
    void SetDownloadFault(const QString& loaderLine = QString());
    void AppendDownloadLog(const QString& line);

    // The port hung up or failed: a running transfer stops waiting.
    void LinkLost();

    // The window is shown again: idle, timer stopped.
    void Reset();
    // The window was hidden: an update that is not sending is given up (timer stopped, port and
    // file let go, state 0). A running transfer goes on.
    void Abandon();

    bool DownloadFault() const { return downloadFault_; }
    // Why the last update failed; Kind::None when it did not.
    const DownloadFailure& Failure() const { return failure_; }
    int ResetWaitMs() const { return resetWaitMs_; }
    // A transfer (RunDownload) is on the stack.
    bool TransferRunning() const { return transferRunning_; }
    // The start sequence or a transfer is on the stack.
    bool Busy() const { return starting_ || transferRunning_; }
    // The device has left its firmware for its boot loader during this update: the start's "Reset"
    // has gone out, or the boot loader was there already. Before that, a cancel leaves the device
    // running its firmware.
    bool LeftFirmware() const { return resetSent_ || loaderSeen_; }
    // "DNL:0011" went out but the device did not leave its firmware: its next reset starts the loader.
    bool ArmedForLoader() const { return dnlSent_ && !LeftFirmware(); }
    // An update is under way and the device has left its firmware: stopping now would strand it.
    bool Stranding() const { return claim_.has_value() && LeftFirmware(); }
    DownloadOutcome Outcome() const { return outcome_; }
    // The device left its firmware and the boot loader has not asked for the file yet: nothing is
    // on the stack, the update waits for the loader.
    bool AwaitingLoader() const { return claim_.has_value() && !Busy() && DownloadState() == kDownloadWaitingForLoader; }
    // Gives up on a boot loader that never asked for the file, as a cancel does: asks "V" to say
    // where the device is and reports "Failure". Nothing when the loader is not awaited.
    void GiveUpOnLoader();
    // The identification line the device gave after a completed update.
    const QString& DeviceVersion() const { return deviceVersion_; }
    // The result's second part: the version after "Completed", why and where otherwise.
    QString ResultDetail() const;
    // The file the running update sends; none before a start or after the end.
    const std::optional<PreparedHexFile>& PreparedFile() const { return file_; }

  private:
    void Start();
    void SendHexFile();
    // After the end record: waits until the boot loader has been quiet for kEndQuietMs.
    void AwaitLoaderQuiet();
    // After "Reset": the reset wait, then "V" until the device answers; true when it answers as
    // the model.
    bool ConfirmRestart();
    // Asks "V" up to tries times and tells where the device is from its answer.
    DeviceWhere ProbeDevice(int tries);
    // Runs the transfer once no received frame is being handled.
    void DeferTransfer();
    void StopAutoStart();
    // The result's cue, box, status and progress bar.
    void ReportResult(const QString& result, const QString& cue);
    // The boot loader reported "error" after the erase request: "Failure", no "Reset".
    void EndWithLoaderError();
    void NoteFailure(DownloadFailure::Kind kind, const QString& loaderLine = QString());
    // Reads and checks the chosen file; tells the user why when it is refused.
    bool PrepareChosenFile(bool tellUser);
    // The state; back at idle the button offers a new update again.
    void SetState(int state);
    void End();
    // Ends the acknowledgement wait of a running transfer (cancel, fault, lost link).
    void EndTransferWait();
    bool LinkDown() const;

    FirmwareDownloadView& view_;
    std::optional<PortClaim> claim_;
    std::optional<PreparedHexFile> file_;
    bool downloadFault_ = false;
    int erasePageCount_ = 0;
    int resetWaitMs_ = kDefaultResetWaitMs;
    bool starting_ = false;
    bool transferRunning_ = false;
    bool abandoned_ = false; // the window was hidden while the start sequence ran
    // Since the start's "Reset" (or, when it was left out, since the start) the boot loader's
    // announcement was answered with the erase request: a request for the file may be served.
    bool eraseRequested_ = false;
    bool loaderSeen_ = false;    // the start heard the boot loader announce itself before its "Reset"
    bool resetSent_ = false;     // the start's "Reset" has gone out
    bool dnlSent_ = false;       // the start's "DNL:0011" has gone out
    bool identified_ = false;    // the start heard the running device name itself
    bool eraseFailed_ = false;   // "error" after the erase request, before the transfer
    bool transferDeferred_ = false;
    int linesSent_ = 0;
    bool sendingLines_ = false;  // the HEX lines are going out (a cancel asks first)
    bool linesPhase_ = false;    // from the first HEX line to the loader's quiet after the end record
    bool probing_ = false;       // "V" is being asked: its answer tells where the device is
    int linesReceived_ = 0;      // lines from the device during this update
    bool probeLoader_ = false;   // the boot loader answered the probe
    QString probeVersion_;       // the model answered the probe with this line
    DownloadOutcome outcome_ = DownloadOutcome::None;
    QString deviceVersion_;
    DownloadFailure failure_;
};

// The firmware update's part of the reply routing: the update mode holds while shown is true. It
// stands in front of another target (the main window's, while the firmware window is shown), which
// gets everything outside the update mode; a command line or a test has none.
class FirmwareReplyTarget : public ReplyTarget
{
  public:
    explicit FirmwareReplyTarget(FirmwareDownload& download, ReplyTarget* next = nullptr)
        : next(next), download_(download)
    {
    }

    bool shown = true;
    ReplyTarget* next = nullptr;

    bool DownloadWindowVisible() const override { return shown; }
    int DownloadState() const override { return download_.DownloadState(); }
    int ErasePageCount() const override { return download_.ErasePageCount(); }
    void CloseVisibleMsgBox() override { download_.CloseVisibleMsgBox(); }
    void ShowDownloadStatus(const QString& text) override { download_.ShowDownloadStatus(text); }
    void OnHexRequest() override { download_.OnHexRequest(); }
    void SetDownloadFault() override { download_.SetDownloadFault(); }
    void OnLoaderAnnounced() override { download_.OnLoaderAnnounced(); }
    void OnLoaderError(const QByteArray& line) override;
    void AppendDownloadLog(const QString& line) override { download_.AppendDownloadLog(line); }

    bool SetupMode() const override { return next && next->SetupMode(); }
    bool ReadBackRunning() const override { return next && next->ReadBackRunning(); }
    void HandleRfStatus(const QByteArray& line) override;
    void HandleSetupReply(const QByteArray& line) override;
    void HandleKeyLine(const QByteArray& line) override;
    void HandleKeyNotice(const QByteArray& line) override;
    void HandleKeyStepNotice(const QByteArray& line) override;
    int RecvLogLineCount() const override { return next ? next->RecvLogLineCount() : 0; }
    void ClearRecvLog() override;
    void AppendRecvLog(const QString& line) override;

  private:
    FirmwareDownload& download_;
};
