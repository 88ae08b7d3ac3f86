#pragma once
// The device operations of the main window as GUI-free sequences: register the key table and the
// used transmit entries, read the key table back, the entry and key step test fires, and sending a
// typed command. Each holds the port (PortClaim) for its whole run, sends its lines through the
// link's exchange (SendLine), which gives every answer to the line it belongs to, and talks to its
// window, a test or a command line through DeviceOperationView. GUI thread only.
//
// While a sequence waits, events run: the user may press buttons. A second operation started then
// is refused by the port claim (the link view shows why), so its commands never mix with the
// first one's on the wire. StopDeviceOperation ends a running sequence early (the window closing):
// its current wait ends at once, it sends nothing more but "Setup:EXIT" and shows no further message.
// A sequence that finds the link gone (port closed by the removal probe, or a fault that stopped the
// receive thread, or told by DeviceLinkLost) sends nothing more, since no answer can arrive, and
// says during which line it went. One that gets an ACK no line was owed (the device answered a line
// twice) is out of step: it sends nothing more but "Setup:EXIT" and says so.

#include <array>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include "device/DeviceLines.h"
#include "device/KeyTableRead.h"
#include "editor/TableDocument.h"
#include "editor/TransmitTable.h"
#include "link/Link.h"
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
    // What an operation proved, once it has completed ("the key table read back and equal"): the
    // status bar and the log in a window, the output on a terminal.
    virtual void ReportResult(const QString& text) { Log(text); }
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
    Unacknowledged, // a test fire: a line of it was not acknowledged in its wait (reported)
    Failed,        // "登録を中止しました" (an entry line unanswered, the key table not confirmed),
                   // "読込失敗"
    BrokenOff,     // register: a key row or "Ksave" not acknowledged; "登録を中止しました", no
                   // entries sent, "Setup:EXIT" sent
    Stopped,       // ended by StopDeviceOperation
};

// One run of a device operation: the port claim, the exchange with the device (every answer goes to
// the line it belongs to, see BeginExchange in link/Link.h), the stop request, and the steps the
// operations share. At most one session holds the port at a time.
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
    // Opens the exchange once the line has been quiet; every line after it is matched to its answer.
    void BeginExchange();

    // "Setup:KYSET": awaited 500 ms and, when its ACK has not come, up to 1000 ms more; after that it
    // owes nothing and the operation goes on. False only when the exchange has failed (out of step,
    // the link gone) or the session was stopped.
    bool SendSetupStart();
    // "Setup:EXIT", awaited up to 500 ms so that its ACK is not counted in the next operation.
    void SendSetupExit();

    // The document's 70 key rows, each logged and awaited up to 1000 ms; the rows stop at the first
    // one not acknowledged. "Ksave" follows when every row was, awaited up to 1000 ms for its ACK or
    // its line. The current key cell moves row by row and ends on row 1. True when every row and
    // "Ksave" were answered, each by its own answer. The lines sent are kept (SentKeyLines).
    bool SendKeyTable(TableDocument& document);
    // Selects entry index + 1, sends its field lines and "Tws:%03d" with index + 1, each awaited up
    // to 1000 ms; stops at the first line not acknowledged. True when every line was. index is 0 to 199.
    bool SendEntry(TableDocument& document, int index);
    // The field lines of entry index + 1, each logged in service mode and awaited up to 1000 ms;
    // stops at the first line not acknowledged. True when every line was.
    bool SendEntryFields(const TableDocument& document, int index);
    // Reads the device's key table: "Kload", then its key lines into read until "Kload:End" and a
    // line for every key have come, or 5000 ms have passed since the request or the last key line.
    // True when the read is complete (KeyTableRead::Complete) and the end came.
    bool ReadKeyTable(KeyTableRead& read);

    // The key rows sent by SendKeyTable, by key (empty for a key not sent).
    const std::array<QByteArray, kKeyCount>& SentKeyLines() const { return sentKeyLines_; }
    // The register's progress steps: the key rows and the entries in use when the key rows started.
    int ProgressTotal() const { return progressTotal_; }

    // Why the exchange failed, in plain words ("key row 4 (\"Kdata:04,...\") was not acknowledged",
    // "the device acknowledged more lines than were sent, after key row 4", "the adapter was
    // unplugged during key row 10"); empty while every line was answered.
    QString FailureText() const;
    bool Failed() const { return !failedStep_.isEmpty() || outOfStep_ || linkLost_; }

    // Sends one command outside the exchange (no answer is owed), unless the session has ended.
    void Send(const QByteArray& line);
    // Sends a line of the exchange and waits up to ms for its own answer. A line not answered is
    // noted as the failure (what names it), unless one is noted already.
    bool SendAwaited(const QByteArray& line, uint32_t ms, const QString& what, LineAnswer answer = LineAnswer::Ack,
                     const QByteArray& reply = {});

    void RequestStop();
    // No answer can come any more (the adapter was unplugged): ends the current wait, and no command
    // is sent or awaited again.
    void LinkLost();
    bool Stopped() const { return stopped_; }
    // Stopped, the link gone or the exchange out of step: nothing more can be exchanged.
    bool Ended() const { return stopped_ || linkLost_ || outOfStep_; }

    // A key line of a read in progress (HandleKeyLine); ignored when no read runs.
    void TakeKeyLine(const QByteArray& line);

    DeviceOperationView& View() { return view_; }

  private:
    void NoteLinkState();
    void NoteFailure(const QString& what, const QByteArray& line);

    DeviceOperationView& view_;
    std::optional<PortClaim> claim_;
    bool granted_ = false;
    bool linkChecked_ = false;
    bool exchangeBegun_ = false;
    bool stopped_ = false;
    bool linkLost_ = false;
    bool unplugged_ = false;
    bool outOfStep_ = false;
    QString currentStep_;  // the line being sent or awaited, as "key row 4"
    QString failedStep_;   // the first line not answered, as "key row 4 ("Kdata:04,...")"
    QString lostDuring_;   // the step during which the link went
    QString surplusAfter_; // the line answered last before a surplus ACK
    int progressTotal_ = kKeyCount;
    std::array<QByteArray, kKeyCount> sentKeyLines_{};
    KeyTableRead* keyRead_ = nullptr;
    qint64 lastKeyLineMs_ = -1; // on keyReadClock_, when the last key line came
    QElapsedTimer keyReadClock_;
};

// How a register runs.
struct RegisterOptions
{
    // Read the key table back after the register and compare it line by line with what was sent.
    bool verify = true;
};

// What a register proved, and what the device holds when it did not complete.
struct RegisterReport
{
    bool keyTableSaved = false; // every key row and "Ksave" were answered
    bool verified = false;      // the key table read back and was equal, key by key
    QList<int> entriesStored;   // entries whose lines and "Tws:" were all acknowledged
    QList<int> entriesNotStored; // used entries that were not (sent in part or not sent)
    QString failure;            // why it did not complete, in plain words; empty when it did
};

// The register button: the whole register sequence of the document's key table and used entries.
// Every line it sends must be answered by its own answer: every key row, "Ksave" and every line of
// every used entry; the entries stop at the first line not acknowledged. Then, unless options say
// otherwise, the key table is read back and compared with the key rows sent, key by key, as text.
// Only when all of it holds is the layout file written, the edit flag cleared and "登録完了" shown.
// A key table holding a cell whose F or W count does not fit its two characters on the wire, or
// whose F count is 00 (the end mark of a key line), is refused before anything is sent. report, when
// given, says what was proven and what the device holds.
DeviceOutcome RegisterToDevice(DeviceOperationView& view, TableDocument& document, const RegisterOptions& options = {},
                               RegisterReport* report = nullptr);
// The read button: the whole read-back sequence. Key lines are collected (HandleKeyLine) and
// checked; only a complete read (a whole line for every key 1 to 70, and the end of the key lines)
// is put into the document, in one step. A read back that fails (a key missing or refused, no end
// in time, the link lost, stopped) leaves the key table and the edit flag as they were.
DeviceOutcome ReadBackFromDevice(DeviceOperationView& view, TableDocument& document);
// The entry test button: the selected entry's field lines, then "Twf:%03d"; a field line not
// acknowledged stops it before "Twf:" (nothing is fired, Unacknowledged, reported). Completed only
// when the device acknowledged every line. Once "Twf:" was sent, the selection moves to the next
// entry.
DeviceOutcome FireEntryTest(DeviceOperationView& view, TableDocument& document);
// The key step test button: "Twt:%03d,%03d" with the selected entry and the current key cell's F
// count, awaited up to 200 ms, then the key-step walk; Unacknowledged when the device did not
// acknowledge it. A cell that names no transmit entry 1 to 200, or whose F count does not fit,
// fires nothing.
DeviceOutcome FireKeyStepTest(DeviceOperationView& view, TableDocument& document);
// The terminal's send button: the text in code page 932, added to the history, no wait.
DeviceOutcome SendTypedCommand(DeviceOperationView& view, const QString& text);

// A key line received in read-back mode: it goes to the read the running operation has in progress
// (a read back, or the check after a register). The document changes only when a read back
// completes.
void HandleKeyLine(const QByteArray& line);

// True while a device operation holds a session.
bool DeviceOperationRunning();
// Asks the running operation to end; false when none runs.
bool StopDeviceOperation();
// The link went down (the port hung up): the running operation's wait ends at once and it ends,
// saying the adapter was unplugged, without waiting again. Nothing happens when none runs, or when
// the port has been reopened since.
void DeviceLinkLost();
