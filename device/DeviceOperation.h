#pragma once
// The device operations of the main window as GUI-free sequences: register the key table and the
// used transmit entries, read the key table back, the entry and key step test fires, and sending a
// typed command. Each holds the port (PortClaim) for its whole run, sends through SendCommand,
// waits with WaitReply, and talks to its window, a test or a command line through
// DeviceOperationView. GUI thread only.
//
// While a sequence waits, events run: the user may press buttons. A second operation started then
// is refused by the port claim (the link view shows why), so its commands never mix with the
// first one's on the wire. StopDeviceOperation ends a running sequence early (the window closing):
// its current wait ends at once, it sends nothing more but "Setup:EXIT" and shows no further message.
// A sequence that finds the link gone (port closed by the removal probe, or a fault that stopped the
// receive thread, or told by DeviceLinkLost) sends nothing more, since no answer can arrive, and
// ends as its waits running out would end it.

#include <array>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "device/DeviceLines.h"
#include "editor/TableDocument.h"
#include "editor/TransmitTable.h"
#include "link/PortClaim.h"

// Texts of the message box (UTF-8).
inline constexpr char kConfirmCaption[] = "確認";
inline constexpr char kDeviceWarningCaption[] = "Warning";
inline constexpr char kRegisterQuestion[] = "登録を開始します。";
inline constexpr char kRegisterDone[] = "登録完了";
inline constexpr char kRegisterAborted[] = "登録を中止しました";
inline constexpr char kReadBackQuestion[] = "登録データを読出します。";
inline constexpr char kReadBackDone[] = "読込完了";
inline constexpr char kReadBackFailed[] = "読込失敗";

// The names the operations claim the port under (shown when a second one is refused).
inline constexpr char kRegisterUser[] = "register";
inline constexpr char kReadBackUser[] = "read back";
inline constexpr char kEntryTestUser[] = "entry test";
inline constexpr char kKeyStepTestUser[] = "key step test";
inline constexpr char kTerminalUser[] = "send";

// What a device operation needs from its window or terminal: the connection, questions, reports,
// the log and progress. The data the operations send and receive is the table document's.
class DeviceOperationView
{
  public:
    virtual ~DeviceOperationView() = default;

    // Brings the link up before the operation (reopening the port, searching for it when needed);
    // warns the user itself and returns false when it cannot.
    virtual bool CheckConnected() = 0;
    // A question with Yes and No (caption, text): true for Yes.
    virtual bool Ask(const QString& caption, const QString& text) = 0;
    // A report with OK; returns when the user has closed it.
    virtual void Tell(const QString& caption, const QString& text) = 0;
    // A line for the receive log memoRecv.
    virtual void Log(const QString& line) = 0;
    // Says where an operation stopped, or why it sent nothing, in plain words: the status bar and
    // the log in a window, the error stream on a terminal.
    virtual void ReportProblem(const QString& text) = 0;
    virtual bool ServiceMode() const = 0;
    // A register's progress: step done of total (the 70 key rows, then the entries in use); what
    // names the step ("key 5", "entry 12"). A window shows it by the grids' selections.
    virtual void ShowProgress(int /*done*/, int /*total*/, const QString& /*what*/) {}
    // Writes the document's key table to path after a register; reports a failure itself. True
    // when the file is on disk (the register completes either way).
    virtual bool WriteLayoutFile(const QString& path) = 0;
    // The terminal's command history (cmbSendText): add the text unless it is there already.
    virtual void AddSendHistory(const QString&) {}
};

enum class DeviceOutcome {
    Refused,       // another operation holds the port; nothing was done
    NotConnected,  // the connection check failed and has warned
    Declined,      // the user answered No
    NothingToSend, // test fire: the Result cell or the key cell is empty; send: no text
    BadInput,      // a key cell that cannot be sent as it stands (reported); nothing was sent
    Completed,     // "登録完了", "読込完了", the test fire or the typed command sent
    Unacknowledged, // entry test: sent, but a line of it was not acknowledged in its wait (the
                    // window goes on as after a fire; a command line reports it)
    Failed,        // "登録を中止しました" (an entry line unanswered), "読込失敗"
    BrokenOff,     // register: a key row or "Ksave" not acknowledged; "登録を中止しました", no
                   // entries sent, "Setup:EXIT" sent
    Stopped,       // ended by StopDeviceOperation
};

// One run of a device operation: the port claim, the stop request and the steps the operations
// share. At most one session holds the port at a time.
class DeviceSession
{
  public:
    DeviceSession(DeviceOperationView& view, const QString& user);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // False when another user held the port: the operation must not start.
    bool Granted() const { return granted_; }

    // The view's connection check. Link losses reported before it has brought the link up belong
    // to the port it replaced and are ignored.
    bool CheckConnected();

    // The document's 70 key rows, each logged and awaited up to 1000 ms; the rows stop at the first
    // one not acknowledged. "Ksave" follows when every row was, awaited up to 1000 ms. The current
    // key cell moves row by row and ends on row 1. True when every row and "Ksave" were
    // acknowledged, each within its own wait.
    bool SendKeyTable(TableDocument& document);
    // Selects entry index + 1, sends its field lines and "Tws:%03d" with index + 1, each awaited up
    // to 1000 ms; a line not acknowledged is noted and the entry goes on. index is 0 to 199.
    void SendEntry(TableDocument& document, int index);
    // The field lines of entry index + 1, each logged in service mode and awaited up to 1000 ms; a
    // line not acknowledged is noted.
    void SendEntryFields(const TableDocument& document, int index);

    // A register's progress steps: the key rows and the entries in use when the key rows started.
    int ProgressTotal() const { return progressTotal_; }

    // The first line that went unanswered in its wait, as "what (line)"; empty while every line was
    // answered.
    const QString& Unanswered() const { return unanswered_; }

    // A read back's key line arrived for key 1 to 70.
    void NoteKeyLine(int key);
    // The keys 1 to 70 no key line has arrived for since the session started.
    QList<int> MissingKeys() const;

    // Sends one command, unless the session has ended; notes when the link is found gone.
    void Send(const QByteArray& line);
    // WaitReply(ms), unless the session was stopped or the link is gone: then false at once.
    bool Wait(uint32_t ms);
    // Sends a line and waits up to ms for its answer; notes it as unanswered (what names it) when
    // none came.
    bool SendAwaited(const QByteArray& line, uint32_t ms, const QString& what);

    void RequestStop();
    // No answer can come any more: ends the current wait, and no command is sent or awaited again.
    void LinkLost();
    bool Stopped() const { return stopped_; }
    // Stopped, or the link gone: nothing more can be exchanged.
    bool Ended() const { return stopped_ || linkLost_; }

    DeviceOperationView& View() { return view_; }

  private:
    void NoteLinkState();
    void EndOwnWait();

    DeviceOperationView& view_;
    std::optional<PortClaim> claim_;
    bool granted_ = false;
    bool linkChecked_ = false;
    bool stopped_ = false;
    bool linkLost_ = false;
    bool waiting_ = false; // inside Wait
    QString unanswered_;
    int progressTotal_ = kKeyCount;
    std::array<bool, kKeyCount> keyLineSeen_{};
};

// The register button: the whole register sequence of the document's key table and used entries.
// It succeeds only when every line it sent was acknowledged within its own wait: every key row,
// "Ksave" and every line of every used entry. Only then is the layout file written and the edit
// flag cleared. A key table holding a cell whose F or W count does not fit its two characters on
// the wire is refused before anything is sent.
DeviceOutcome RegisterToDevice(DeviceOperationView& view, TableDocument& document);
// The read button: the whole read-back sequence. Key lines reach the document through
// HandleKeyLine. It succeeds only when a key line for every key 1 to 70 has arrived by the end of
// the key lines. A read back that fails (keys missing, no end of the key lines in time, the link
// lost, stopped while waiting) puts the key table and the edit flag back as they were before it
// cleared them.
DeviceOutcome ReadBackFromDevice(DeviceOperationView& view, TableDocument& document);
// The entry test button: the selected entry's field lines, then "Twf:%03d"; Completed only when the
// device acknowledged every line. The selection then moves to the next entry.
DeviceOutcome FireEntryTest(DeviceOperationView& view, TableDocument& document);
// The key step test button: "Twt:%03d,%03d" with the selected entry and the current key cell's F
// count, then the key-step walk. A cell that names no transmit entry 1 to 200, or whose F count
// does not fit, fires nothing.
DeviceOutcome FireKeyStepTest(DeviceOperationView& view, TableDocument& document);
// The terminal's send button: the text in code page 932, added to the history, no wait.
DeviceOutcome SendTypedCommand(DeviceOperationView& view, const QString& text);

// A key line received during a read back: writes the cells it gives into the document's key
// table. Lines for no key row, and slots that cannot be read, change nothing.
void HandleKeyLine(TableDocument& document, const QByteArray& line);

// True while a device operation holds a session.
bool DeviceOperationRunning();
// Asks the running operation to end; false when none runs.
bool StopDeviceOperation();
// The link went down (the port hung up): the running operation's wait ends at once and it goes on
// as its waits running out would make it, without waiting again. Nothing happens when none runs, or
// when the port has been reopened since. Call it after the removal probe: the probe sends, and
// sending clears the answer flag that ends the wait.
void DeviceLinkLost();
