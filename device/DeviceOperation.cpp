/*
 * Runs the exchanges with the device: register, read back, the two fire tests and typed commands.
 * Each operation puts a DeviceSession on its stack, which claims the port, and passes Start before
 * it sends. Awaited lines get a ticket in the exchange ledger, and the session waits until that
 * ticket is answered, time runs out or the session ends. During these waits key lines, stop
 * requests and link losses come in from outside through runningSession; they set the session's
 * state and wake the wait. The operation then unwinds by itself and derives its outcome from that
 * state.
 */
#include "device/DeviceOperation.h"

#include <algorithm>
#include <array>
#include <memory>

#include <QElapsedTimer>
#include <QStringList>

#include "base/Cp932.h"
#include "base/FieldText.h"
#include "editor/FileNames.h"
#include "link/Link.h"
#include "link/PortClaim.h"
#include "config/Rs232c.h"

namespace {

// Upper limits only: a wait ends as soon as its condition holds.
constexpr uint32_t kSetupWaitMs = 500;
constexpr uint32_t kLineWaitMs = 1000;
constexpr uint32_t kKloadWaitMs = 5000;
constexpr uint32_t kFireWaitMs = 200;
// After its own 500 ms, "Setup:KYSET" may take this much longer for its ACK.
constexpr uint32_t kSetupLateAckMs = 1000;
constexpr char kKloadEndReply[] = "Kload:End";

// The session that holds the port (GUI thread only).
DeviceSession* runningSession = nullptr;

// No answer can arrive: the port is closed, or a fault has stopped the receive thread.
bool LinkDown()
{
    return !rs232c.portOpen || rs232c.linkFault;
}

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The used entries from index on, as numbers.
QList<int> UsedEntriesFrom(const TableDocument& document, int firstIndex)
{
    // An entry is in use when its Twc is not 0. firstIndex counts from 0 but the result from 1, so
    // firstIndex 7 begins with entry 8.
    QList<int> entries;
    for (int index = firstIndex; index < kTransmitEntryCount; ++index) {
        if (document.Record(index + 1).Twc != 0)
            entries << index + 1;
    }
    return entries;
}

} // namespace

// A refused claim leaves runningSession as it is, since it may point to the session that holds the
// port. The object exists all the same, so Granted() has to be asked before anything is sent;
// Start does that.
DeviceSession::DeviceSession(DeviceOperationView& view, const QString& user) : view_(view)
{
    claim_.emplace(user);
    if (!claim_->Granted())
        return;
    granted_ = true;
    runningSession = this;
}

// The exchange is closed only if this session began one, and while claim_ still exists, as members
// are destroyed after this body. The comparison with this keeps a refused session from clearing
// the pointer of the running one.
DeviceSession::~DeviceSession()
{
    if (exchangeBegun_)
        EndExchange();
    if (runningSession == this)
        runningSession = nullptr;
}

// The leading :: calls the free function of the same name; without it the method would call
// itself. The flag tells the destructor that there is an exchange to end.
void DeviceSession::BeginExchange()
{
    ::BeginExchange();
    exchangeBegun_ = true;
}

// Sends without a ticket and waits for nothing, so the caller does not learn whether the device
// took the line. Once the session has ended the line is dropped.
void DeviceSession::Send(const QByteArray& line)
{
    if (Ended())
        return;
    SendCommand(line);
    NoteLinkState();
}

// Raises the flag and wakes the waits, no more: the operation is still on the stack and returns by
// its own path. A repeated request does nothing.
void DeviceSession::RequestStop()
{
    if (stopped_)
        return;
    stopped_ = true;
    WakeWaits();
}

// The result is kept because LinkLost ignores reports until this check has passed.
bool DeviceSession::CheckConnected()
{
    linkChecked_ = view_.CheckConnected();
    return linkChecked_;
}

// A loss after a stop is ignored, so the stop remains the reason. lostDuring_ is written for the
// first loss only, so a second report cannot name a later step. unplugged_ is set even if
// NoteLinkState has already recorded the loss without it.
void DeviceSession::LinkLost()
{
    if (!linkChecked_ || stopped_)
        return;
    if (!linkLost_)
        lostDuring_ = currentStep_;
    linkLost_ = true;
    unplugged_ = true;
    WakeWaits();
}

// Called after sends and waits, because a loss can show in the port's state before it is reported
// through LinkLost. The first finding stands, with the step that was current then.
void DeviceSession::NoteLinkState()
{
    if (!LinkDown() || linkLost_)
        return;
    linkLost_ = true;
    lostDuring_ = currentStep_;
    unplugged_ = PortHungUp();
}

// Keeps the first cause. failedStep_ is filled only when nothing else explains the missing answer,
// so a line that went unanswered because the link dropped is not blamed itself. For key row 5 the
// text begins: key row 5 ("Kdata:05.
void DeviceSession::NoteFailure(const QString& what, const QByteArray& line)
{
    if (ExchangeLedger().OutOfStep() && !outOfStep_) {
        outOfStep_ = true;
        surplusAfter_ = ExchangeLedger().SurplusAfter();
    }
    if (failedStep_.isEmpty() && !outOfStep_ && !linkLost_ && !stopped_)
        failedStep_ = QStringLiteral("%1 (\"%2\")").arg(what, QString::fromLatin1(line));
}

// The causes are tried in order of weight. Out of step comes first, because from then on an
// acknowledgement can no longer be matched to its line; then the lost link, then the single
// unanswered line. An empty text means no failure was noted, and a stop alone gives an empty text
// too.
QString DeviceSession::FailureText() const
{
    if (outOfStep_) {
        return surplusAfter_.isEmpty()
                   ? QStringLiteral("the device acknowledged more lines than were sent, before any line was answered")
                   : QStringLiteral("the device acknowledged more lines than were sent, after %1").arg(surplusAfter_);
    }
    if (linkLost_) {
        const QString during = lostDuring_.isEmpty() ? QString() : QStringLiteral(" during %1").arg(lostDuring_);
        return unplugged_ ? QStringLiteral("the adapter was unplugged%1").arg(during)
                          : QStringLiteral("the link to the device was lost%1").arg(during);
    }
    if (!failedStep_.isEmpty())
        return QStringLiteral("%1 was not acknowledged").arg(failedStep_);
    return QString();
}

// True only if this line's own answer came, the ledger is still in step and the session has not
// ended. In each other case that gets past the first check the cause is noted, so callers can just
// return and ask FailureText later.
bool DeviceSession::SendAwaited(const QByteArray& line, uint32_t ms, const QString& what, LineAnswer answer,
                                const QByteArray& reply)
{
    if (Ended())
        return false;
    // Set before the send, because NoteLinkState copies it into lostDuring_ if the send itself
    // reveals the loss.
    currentStep_ = what;
    const LineTicket ticket = SendLine(line, answer, what, reply);
    NoteLinkState();
    // Without a ticket there is no answer to wait for, so the step fails at once instead of
    // running into the timeout.
    if (ticket == AnswerLedger::kNoTicket) {
        NoteFailure(what, line);
        return false;
    }
    // The wait's result is not used: it also ends when the session does, so the ledger is asked
    // again below.
    WaitInExchange([this, ticket] { return Ended() || ExchangeLedger().Answered(ticket); }, ms);
    NoteLinkState();
    if (ExchangeLedger().Answered(ticket) && !ExchangeLedger().OutOfStep() && !Ended())
        return true;
    NoteFailure(what, line);
    return false;
}

// A missing acknowledgement does not stop the operation here; the result only says whether the
// session is still alive.
bool DeviceSession::SendSetupStart()
{
    currentStep_ = QStringLiteral("the start of the key table (\"%1\")").arg(QLatin1String(kSetupKysetCommand));
    const LineTicket ticket = SendLine(kSetupKysetCommand, LineAnswer::Ack, currentStep_);
    NoteLinkState();
    auto answered = [this, ticket] { return Ended() || ExchangeLedger().Answered(ticket); };
    // Its result does not decide the operation, but its ACK must not be taken for the next line's.
    if (ticket != AnswerLedger::kNoTicket && !WaitInExchange(answered, kSetupWaitMs))
        WaitInExchange(answered, kSetupLateAckMs);
    // Reached answered or not, after at most 500 + 1000 = 1500 ms; nothing waits for this ticket
    // any more.
    ReleaseLine(ticket);
    NoteLinkState();
    // A timeout alone is not noted as a failure. Being out of step is, because the answers to the
    // following lines could then not be told apart.
    if (ExchangeLedger().OutOfStep())
        NoteFailure(currentStep_, kSetupKysetCommand);
    return !Ended();
}

void DeviceSession::SendSetupExit()
{
    // After a stop or a loss nothing is waited for: a stop should take effect without delay, and a
    // lost link brings no answer.
    if (stopped_ || linkLost_) {
        // Sent whatever the state: the device must not stay in its setup mode.
        SendCommand(kSetupExitCommand);
        return;
    }
    // Out of step or not, the exit goes; its ACK is waited for so it stays in this operation.
    const LineTicket ticket = SendLine(kSetupExitCommand, LineAnswer::Ack, QStringLiteral("the end (\"Setup:EXIT\")"));
    // Without a ticket the exit is still sent, just untracked. The wait in the other case leaves
    // out Ended(), so a stop that comes now does not satisfy it.
    if (ticket == AnswerLedger::kNoTicket)
        SendCommand(kSetupExitCommand);
    else
        WaitInExchange([ticket] { return ExchangeLedger().Answered(ticket); }, kSetupWaitMs);
}

// Sends the key rows in order and stops at the first one not acknowledged. "Ksave" goes only when
// all rows were, so a partly sent table is not saved. A true result therefore means that the save
// was answered as well.
bool DeviceSession::SendKeyTable(TableDocument& document)
{
    document.SelectKeyColumn(1);
    // Counted once, so the bar's length stays what it was when the register began.
    progressTotal_ = kKeyCount + static_cast<int>(UsedEntriesFrom(document, 0).size());
    bool answered = true;
    for (int r = 1; r <= kKeyCount && answered && !Ended(); ++r) {
        document.SelectKeyRow(r);
        view_.ShowProgress(r, progressTotal_, QStringLiteral("key %1").arg(r));
        const QByteArray line = BuildKdataLine(r, document.Keys()[static_cast<size_t>(r - 1)]);
        // Kept for CheckKeyTable, which has to compare with the bytes that went out and not with
        // the table as it stands by then.
        sentKeyLines_[static_cast<size_t>(r - 1)] = line;
        view_.Log(QString::fromLatin1(line));
        answered = SendAwaited(line, kLineWaitMs, QStringLiteral("key row %1").arg(r));
    }
    // "Ksave" is answered by its ACK or its line "Ksave"; either is its own, and the other half, when
    // it comes, is taken in before the next line goes.
    if (answered && !Ended())
        answered = SendAwaited(kKsaveCommand, kLineWaitMs, QStringLiteral("the key table's save"), LineAnswer::AckOrReply,
                               kKsaveCommand);
    // Done after a failure too, so the selection does not stay on the row where sending broke off.
    document.SelectKeyRow(1);
    return answered && !Ended();
}

// The store command files the field lines just sent under the entry's number. It goes only after
// each of them was acknowledged; otherwise the stored entry could mix new fields with older ones.
// index counts from 0, the number on the wire from 1.
bool DeviceSession::SendEntry(TableDocument& document, int index)
{
    document.SelectEntry(index + 1);
    if (!SendEntryFields(document, index))
        return false;
    return SendAwaited(EntryStoreLine(index + 1), kLineWaitMs, QStringLiteral("entry %1").arg(index + 1));
}

bool DeviceSession::SendEntryFields(const TableDocument& document, int index)
{
    // Built at once: the table may be replaced (a file opened) during the waits.
    const QList<QByteArray> lines = EntryFieldLines(document.Record(index + 1));
    for (const QByteArray& line : lines) {
        if (Ended())
            return false;
        if (view_.ServiceMode())
            view_.Log(QString::fromLatin1(line));
        if (!SendAwaited(line, kLineWaitMs, QStringLiteral("entry %1").arg(index + 1)))
            return false;
    }
    return true;
}

// Key lines that come while no read is running are dropped. The time of each line is noted before
// the waits are woken, so ReadKeyTable can work out its remaining time from it.
void DeviceSession::TakeKeyLine(const QByteArray& line)
{
    if (!keyRead_)
        return;
    keyRead_->Take(line);
    lastKeyLineMs_ = keyReadClock_.elapsed();
    WakeWaits();
}

// Sends "Kload" and waits while TakeKeyLine fills read. Success needs the end reply, a complete
// table and a living session. On failure read keeps what has arrived, from which the callers name
// the bad line or the missing keys.
bool DeviceSession::ReadKeyTable(KeyTableRead& read)
{
    if (Ended())
        return false;
    keyRead_ = &read;
    keyReadClock_.start();
    // Until the first key line arrives, the time limit runs from the start of the clock.
    lastKeyLineMs_ = 0;
    // "Kload" owes nothing: its key lines and "Kload:End" answer it, and an ACK before them is its own.
    currentStep_ = QStringLiteral("the key table's read (\"Kload\")");
    // "Kload:End" also with a receive delimiter kept at its end (" 0Dh", " 03h").
    const LineTicket ticket = SendLine(kKloadCommand, LineAnswer::Optional, currentStep_, kKloadEndReply);
    NoteLinkState();
    bool ended = false;
    if (ticket != AnswerLedger::kNoTicket) {
        // A bad line ends the wait at once, as the read can no longer succeed. The end reply alone
        // does not: while keys are missing the wait goes on until the time is up.
        auto done = [&] {
            return Ended() || !read.Problem().isEmpty() ||
                   (ExchangeLedger().ReplyTaken(ticket) && read.MissingKeys().isEmpty());
        };
        // The wait runs from the last key line: at a low bit rate the 70 lines alone take seconds.
        for (;;) {
            // If the last key line came at 3000 ms and the clock shows 4200, 5000 - 1200 = 3800 ms
            // are left. A line that arrives during the wait moves lastKeyLineMs_, so the next
            // round may find time left again. The value is signed because it can fall below 0, and
            // the cast below is reached only when it is positive.
            const qint64 left = kKloadWaitMs - (keyReadClock_.elapsed() - lastKeyLineMs_);
            if (done() || left <= 0)
                break;
            WaitInExchange(done, static_cast<uint32_t>(left));
        }
        ended = ExchangeLedger().ReplyTaken(ticket);
    }
    // read belongs to the caller, so a key line that arrives late must not reach it after the
    // return.
    keyRead_ = nullptr;
    NoteLinkState();
    if (ExchangeLedger().OutOfStep())
        NoteFailure(currentStep_, kKloadCommand);
    return ended && read.Complete() && !Ended();
}

namespace {

// The start every operation shares: the port claim, then the connection check. No value when the
// operation goes on.
std::optional<DeviceOutcome> Start(DeviceSession& session)
{
    // The claim is tested first, so a refused session does not go on to the connection check. The
    // stop is tested last, to catch one that came in during that check.
    if (!session.Granted())
        return DeviceOutcome::Refused;
    if (!session.CheckConnected())
        return DeviceOutcome::NotConnected;
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    return std::nullopt;
}

// The question that opens a register or a read back.
std::optional<DeviceOutcome> AskToStart(DeviceSession& session, const char* question)
{
    // A stop while the question is open outranks the answer, even a yes.
    const bool yes = session.View().Ask(Text(kConfirmCaption), Text(question));
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (!yes)
        return DeviceOutcome::Declined;
    return std::nullopt;
}

// The first key cell that cannot be sent as it stands, as "key r step c ("cell")" with why; empty
// when every cell can.
QString KeyCellNotSendable(const TableDocument& document)
{
    // The whole table is checked before the first line goes, so one unusable cell refuses the
    // register instead of breaking it off halfway.
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c) {
            const QString cell = document.KeyCell(c, r);
            const QString where = QStringLiteral("key %1 step %2 (\"%3\")").arg(r).arg(c).arg(cell);
            if (!KeyCellFitsWire(cell))
                return QStringLiteral("%1 has an F or W count that is not two digits (00 to 99)").arg(where);
            // F00 ends a key line on the device: the step and every step after it would be lost.
            if (KeyCellHasZeroFrames(cell))
                return QStringLiteral("%1 has the F count 00, which the device takes as the end of the key").arg(where);
        }
    }
    return QString();
}

// "entry 8" or "entries 3, 8-12, 200".
QString EntryListText(const QList<int>& entries)
{
    return QLatin1String(entries.size() == 1 ? "entry " : "entries ") + RangesText(entries);
}

// Registers the used entries in ascending order, stopping at the first line not acknowledged.
void SendEntries(DeviceSession& session, TableDocument& document, RegisterReport& report)
{
    // Passes over unused entries and sorts each used one into stored or not stored, so the report
    // accounts for the entries that were left out after a failure.
    DeviceOperationView& view = session.View();
    const int total = session.ProgressTotal();
    // The bar goes on where the key rows ended. The step below is capped at total, which was fixed
    // earlier, since entries can come into use during the waits.
    int done = kKeyCount;
    for (int index = 0; index < kTransmitEntryCount; ++index) {
        if (document.Record(index + 1).Twc == 0)
            continue;
        // Lists this entry and the used ones after it in one go. The entry that failed was already
        // listed in the round before.
        if (session.Ended() || session.Failed()) {
            report.entriesNotStored << UsedEntriesFrom(document, index);
            return;
        }
        done = std::min(done + 1, total);
        view.ShowProgress(done, total, QStringLiteral("entry %1").arg(index + 1));
        if (session.SendEntry(document, index))
            report.entriesStored << index + 1;
        else
            report.entriesNotStored << index + 1;
    }
}

// Reads the key table back and compares it with the key rows the register sent, key by key, as
// text. Empty when equal; otherwise why not, naming the key.
QString CheckKeyTable(DeviceSession& session, TableDocument& document)
{
    KeyTableRead read;
    document.SetReadBackRunning(true);
    const bool complete = session.ReadKeyTable(read);
    document.SetReadBackRunning(false);
    // Trouble in the session comes first, because an incomplete table is then only its
    // consequence.
    if (session.Failed() || session.Stopped())
        return session.FailureText();
    if (!read.Problem().isEmpty())
        return QStringLiteral("the key table read back holds %1").arg(read.Problem());
    // No missing keys here means that all lines came but the end reply did not.
    if (!complete) {
        const QList<int> missing = read.MissingKeys();
        return missing.isEmpty() ? QStringLiteral("the key table read back did not end within %1 ms").arg(kKloadWaitMs)
                                 : QStringLiteral("no line came back for %1").arg(KeyListText(missing));
    }
    for (int key = 1; key <= kKeyCount; ++key) {
        const QByteArray sent = session.SentKeyLines()[static_cast<size_t>(key - 1)];
        const QByteArray back = read.Line(key).value_or(QByteArray());
        if (back != sent)
            return QStringLiteral("key %1 reads back as \"%2\", but \"%3\" was sent")
                .arg(key)
                .arg(QString::fromLatin1(back), QString::fromLatin1(sent));
    }
    return QString();
}

// What a register that did not complete leaves in the device, in plain words.
QString DeviceHoldsText(const RegisterReport& report, bool verifyFailed)
{
    // RegisterToDevice sends entries only after the save, so without it none can have gone out.
    if (!report.keyTableSaved)
        return QStringLiteral("the device keeps the key table it had saved before (it may hold some of the new key "
                              "rows unsaved until it restarts); no entry was sent");
    QString text = verifyFailed ? QStringLiteral("the device holds the key table acknowledged by \"Ksave\", but it "
                                                 "is not confirmed")
                                : QStringLiteral("the device now holds the new key table");
    if (!report.entriesNotStored.isEmpty())
        text += QStringLiteral("; %1 not stored, so keys that use them fire what the device held before")
                    .arg(EntryListText(report.entriesNotStored));
    return text;
}

// What a completed register proved.
QString RegisterProvedText(const RegisterReport& report, bool verify)
{
    // Says only what was checked: without the read back, the acknowledgements are all there is to
    // go by.
    const QString keys = verify ? QStringLiteral("the key table read back and equal, key by key")
                                : QStringLiteral("the key table acknowledged (not read back)");
    if (report.entriesStored.isEmpty())
        return QStringLiteral("Register completed: %1; no entry in use").arg(keys);
    return QStringLiteral("Register completed: %1; %2 acknowledged line by line")
        .arg(keys, EntryListText(report.entriesStored));
}

} // namespace

// Goes through setup start, key rows and save, entries, the optional check, the messages and the
// setup exit, in this order. Entries are sent only once the key table is saved. A return before
// BeginExchange means that nothing was sent.
DeviceOutcome RegisterToDevice(DeviceOperationView& view, TableDocument& document, const RegisterOptions& options,
                               RegisterReport* reportOut)
{
    RegisterReport ownReport;
    // Without a report from the caller a local one is filled, so the code below need not test for
    // null. It is cleared first, so a reused report carries nothing over.
    RegisterReport& report = reportOut ? *reportOut : ownReport;
    report = {};
    DeviceSession session(view, QLatin1String(kRegisterUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    // Comes before the question, so nobody is asked to confirm a register that cannot be sent.
    if (const QString cell = KeyCellNotSendable(document); !cell.isEmpty()) {
        view.ReportProblem(QStringLiteral("Register refused: %1; nothing was sent").arg(cell));
        view.Tell(Text(kDeviceWarningCaption), QStringLiteral("%1. F must be 01 to 99, W 00 to 99.").arg(cell));
        return DeviceOutcome::BadInput;
    }
    if (const std::optional<DeviceOutcome> refused = AskToStart(session, kRegisterQuestion))
        return *refused;

    session.BeginExchange();
    document.SetRegisterRunning(true);
    if (session.SendSetupStart())
        report.keyTableSaved = session.SendKeyTable(document);
    if (report.keyTableSaved)
        SendEntries(session, document, report);
    else
        report.entriesNotStored = UsedEntriesFrom(document, 0);
    bool verifyFailed = false;
    // The check runs only when each line before it was acknowledged. With verify off, or after a
    // failure, the other branch takes the session's own text, which is empty if all went well.
    if (report.keyTableSaved && !session.Failed() && !session.Stopped() && options.verify) {
        report.failure = CheckKeyTable(session, document);
        verifyFailed = !report.failure.isEmpty();
        report.verified = !verifyFailed;
    } else if (!session.Stopped()) {
        report.failure = session.FailureText();
    }
    document.SetRegisterRunning(false);

    DeviceOutcome outcome = DeviceOutcome::Completed;
    // The stop is tested before the failure text, so a stopped register shows no message.
    if (session.Stopped()) {
        outcome = DeviceOutcome::Stopped;
        if (report.failure.isEmpty())
            report.failure = QStringLiteral("stopped");
    } else if (!report.failure.isEmpty()) {
        // Failed means that the new key table was saved but something after it went wrong;
        // BrokenOff means that it was not saved.
        outcome = report.keyTableSaved ? DeviceOutcome::Failed : DeviceOutcome::BrokenOff;
        view.ReportProblem(
            QStringLiteral("Register stopped: %1; %2").arg(report.failure, DeviceHoldsText(report, verifyFailed)));
        view.Tell(Text(kConfirmCaption), Text(kRegisterAborted));
    } else {
        view.WriteLayoutFile(LayoutPathBeside(document.TableFile()));
        view.ReportResult(RegisterProvedText(report, options.verify));
        view.Tell(Text(kConfirmCaption), Text(kRegisterDone));
        document.SelectKeyRow(1);
        // Reached only on success; a failed or stopped register leaves the edited mark alone.
        document.SetEdited(false);
    }
    // Each path after BeginExchange passes here, whether or not the setup start was answered. The
    // outcome is settled by now, so a loss during the exit does not change it.
    session.SendSetupExit();
    return outcome;
}

// Collects the device's rows in a separate KeyTableRead and touches the document's cells only when
// all have arrived, so a failed read costs no edits.
DeviceOutcome ReadBackFromDevice(DeviceOperationView& view, TableDocument& document)
{
    DeviceSession session(view, QLatin1String(kReadBackUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    if (const std::optional<DeviceOutcome> refused = AskToStart(session, kReadBackQuestion))
        return *refused;

    session.BeginExchange();
    document.SelectKeyRow(1);
    document.SelectKeyColumn(1);
    KeyTableRead read;
    bool loaded = false;
    if (session.SendSetupStart()) {
        document.SetReadBackRunning(true);
        loaded = session.ReadKeyTable(read);
    }
    if (!loaded && !session.Stopped()) {
        const QList<int> missing = read.MissingKeys();
        QString why;
        // From the most telling cause to the least: a session failure, a bad line, no line at all,
        // all lines but no end, and last the keys that are missing.
        if (session.Failed())
            why = session.FailureText();
        else if (!read.Problem().isEmpty())
            why = QStringLiteral("the device sent %1").arg(read.Problem());
        else if (!read.Started())
            why = QStringLiteral("the device sent no key line within %1 ms").arg(kKloadWaitMs);
        else if (missing.isEmpty())
            why = QStringLiteral("the device did not end its key lines within %1 ms of the last one").arg(kKloadWaitMs);
        else
            why = QStringLiteral("no line came for %1").arg(KeyListText(missing));
        view.ReportProblem(QStringLiteral("Read back failed: %1; the key table is kept as it was").arg(why));
    }
    if (loaded) {
        // Put in whole, in one step that Undo takes back.
        const TableDocument::KeyState before = document.CurrentKeyState();
        // before has to be taken ahead of this call, as it holds the cells that Undo brings back.
        document.SetKeyCells(read.KeyCells());
        document.RecordEdit(QStringLiteral("Read back"), before);
        document.SetEdited(true);
    }
    if (!session.Stopped())
        view.Tell(Text(kConfirmCaption), Text(loaded ? kReadBackDone : kReadBackFailed));
    session.SendSetupExit();
    document.SelectKeyRow(1);
    document.SetReadBackRunning(false);
    // Tested again, because a stop can also come while the message is open.
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    return loaded ? DeviceOutcome::Completed : DeviceOutcome::Failed;
}

DeviceOutcome FireEntryTest(DeviceOperationView& view, TableDocument& document)
{
    DeviceSession session(view, QLatin1String(kEntryTestUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    const int row = document.SelectedEntry();
    // A row whose Result cell is empty has nothing to fire. This is settled before the exchange
    // begins.
    if (row < 1 || row > kTransmitEntryCount || document.Cells(row).Result.isEmpty())
        return DeviceOutcome::NothingToSend;
    session.BeginExchange();
    // A field line the device did not take would make it fire what it held before: nothing is fired.
    if (!session.SendEntryFields(document, row - 1)) {
        if (session.Stopped())
            return DeviceOutcome::Stopped;
        view.ReportProblem(QStringLiteral("Entry %1 not fired: %2; nothing was fired").arg(row).arg(session.FailureText()));
        return DeviceOutcome::Unacknowledged;
    }
    // The fire command acts on the field lines just sent, so it has to follow them within the same
    // exchange.
    const bool fired = session.SendAwaited(EntryFireLine(row), kFireWaitMs, QStringLiteral("the fire command"));
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (fired) {
        view.ReportResult(QStringLiteral("Entry %1 fired: the device acknowledged \"%2\"")
                              .arg(row)
                              .arg(QString::fromLatin1(EntryFireLine(row))));
    } else {
        view.ReportProblem(QStringLiteral("Entry %1: %2").arg(row).arg(session.FailureText()));
    }
    // Moves on even if the fire command was not acknowledged, so repeated calls walk through the
    // table; the last entry stays selected.
    if (row < kTransmitEntryCount)
        document.SelectEntry(row + 1);
    return fired ? DeviceOutcome::Completed : DeviceOutcome::Unacknowledged;
}

DeviceOutcome FireKeyStepTest(DeviceOperationView& view, TableDocument& document)
{
    DeviceSession session(view, QLatin1String(kKeyStepTestUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    const KeyCellPos at = document.CurrentKeyCell();
    if (at.c < 1 || at.c > kStepCount || at.r < 1 || at.r > kKeyCount)
        return DeviceOutcome::NothingToSend;
    const QString cell = TrimCell(document.KeyCell(at.c, at.r));
    if (cell.isEmpty())
        return DeviceOutcome::NothingToSend;
    const int entry = KeyCellEntry(cell);
    // The form is checked too, because KeyCellFrames reads by position: in "0012(F05:W01)" it
    // would find "F0", no number, and fall back to 3 instead of 5.
    if (entry < 1 || entry > kTransmitEntryCount || !KeyCellFitsWire(cell)) {
        view.ReportProblem(QStringLiteral("Key %1 step %2 (\"%3\") names no transmit entry 1 to %4 with an F "
                                          "count 00 to 99: nothing was fired")
                               .arg(at.r)
                               .arg(at.c)
                               .arg(cell)
                               .arg(kTransmitEntryCount));
        return DeviceOutcome::BadInput;
    }
    session.BeginExchange();
    const QByteArray line = KeyStepFireLine(document.SelectedEntry(), KeyCellFrames(cell));
    const bool fired = session.SendAwaited(line, kFireWaitMs, QStringLiteral("the fire command"));
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (fired) {
        view.ReportResult(QStringLiteral("Key %1 step %2 fired: the device acknowledged \"%3\"")
                              .arg(at.r)
                              .arg(at.c)
                              .arg(QString::fromLatin1(line)));
    } else {
        view.ReportProblem(QStringLiteral("Key %1 step %2: %3").arg(at.r).arg(at.c).arg(session.FailureText()));
    }
    // Moves on after an unanswered command as well; a cell refused above stays selected.
    document.StepToNextKeyCell();
    return fired ? DeviceOutcome::Completed : DeviceOutcome::Unacknowledged;
}

DeviceOutcome SendTypedCommand(DeviceOperationView& view, const QString& text)
{
    DeviceSession session(view, QLatin1String(kTerminalUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    if (text.isEmpty())
        return DeviceOutcome::NothingToSend;
    // Recorded before the send, so the text is in the history even if the link turns out to be
    // down.
    view.AddSendHistory(text);
    session.Send(ToCp932(text));
    // Means that the text was passed to Send, not that the device answered: no exchange is begun
    // and nothing is awaited.
    return DeviceOutcome::Completed;
}

// Without a running operation the line is dropped; otherwise TakeKeyLine decides whether a read
// wants it.
void HandleKeyLine(const QByteArray& line)
{
    if (runningSession)
        runningSession->TakeKeyLine(line);
}

bool DeviceOperationRunning()
{
    return runningSession != nullptr;
}

// True means that the request was passed on. The operation may still be unwinding, so
// DeviceOperationRunning stays true until its session is destroyed.
bool StopDeviceOperation()
{
    if (!runningSession)
        return false;
    runningSession->RequestStop();
    return true;
}

// An open port without a fault is not enough to dismiss the report: if the receive thread is not
// running, it still counts as a loss.
void DeviceLinkLost()
{
    // A receive thread running on a sound port means the port has been reopened since the loss.
    if (!runningSession || (!LinkDown() && rs232c.recvRunning))
        return;
    runningSession->LinkLost();
}
