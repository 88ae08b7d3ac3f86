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

constexpr uint32_t kSetupWaitMs = 500;
constexpr uint32_t kLineWaitMs = 1000;
constexpr uint32_t kKloadWaitMs = 5000;
constexpr uint32_t kFireWaitMs = 200;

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

// The number of used entries a register sends.
int UsedEntryCount(const TableDocument& document)
{
    int used = 0;
    for (int n = 1; n <= kTransmitEntryCount; ++n)
        used += document.Record(n).Twc != 0 ? 1 : 0;
    return used;
}

} // namespace

DeviceSession::DeviceSession(DeviceOperationView& view, const QString& user) : view_(view)
{
    claim_.emplace(user);
    if (!claim_->Granted())
        return;
    granted_ = true;
    runningSession = this;
}

DeviceSession::~DeviceSession()
{
    if (runningSession == this)
        runningSession = nullptr;
}

void DeviceSession::Send(const QByteArray& line)
{
    if (Ended())
        return;
    SendCommand(line);
    NoteLinkState();
}

bool DeviceSession::Wait(uint32_t ms)
{
    if (Ended())
        return false;
    waiting_ = true;
    const bool answered = WaitReply(ms);
    waiting_ = false;
    NoteLinkState();
    return answered && !Ended();
}

void DeviceSession::RequestStop()
{
    if (stopped_)
        return;
    stopped_ = true;
    EndOwnWait();
}

bool DeviceSession::CheckConnected()
{
    linkChecked_ = view_.CheckConnected();
    return linkChecked_;
}

void DeviceSession::LinkLost()
{
    if (!linkChecked_ || Ended())
        return;
    linkLost_ = true;
    EndOwnWait();
}

void DeviceSession::EndOwnWait()
{
    // The answer flag ends the wait in progress; later waits of this session return false at once.
    // Another wait (a port search inside the connection check) must not see a false answer.
    if (waiting_)
        SetReplySeen();
}

void DeviceSession::NoteLinkState()
{
    if (LinkDown())
        linkLost_ = true;
}

bool DeviceSession::SendAwaited(const QByteArray& line, uint32_t ms, const QString& what)
{
    Send(line);
    if (Wait(ms))
        return true;
    if (unanswered_.isEmpty() && !Stopped())
        unanswered_ = QStringLiteral("%1 (\"%2\")").arg(what, QString::fromLatin1(line));
    return false;
}

bool DeviceSession::SendKeyTable(TableDocument& document)
{
    document.SelectKeyColumn(1);
    ClearReplySeen();
    // Counted once, so the bar's length stays what it was when the register began.
    progressTotal_ = kKeyCount + UsedEntryCount(document);
    bool answered = true;
    for (int r = 1; r <= kKeyCount && answered && !Ended(); ++r) {
        document.SelectKeyRow(r);
        view_.ShowProgress(r, progressTotal_, QStringLiteral("key %1").arg(r));
        const QByteArray line = BuildKdataLine(r, document.Keys()[static_cast<size_t>(r - 1)]);
        view_.Log(QString::fromLatin1(line));
        answered = SendAwaited(line, kLineWaitMs, QStringLiteral("key row %1").arg(r));
    }
    // An acknowledgement that comes after its wait has ended does not count: the rows after it were
    // never sent, and "Ksave" would store a key table the device holds only in part.
    if (answered && !Ended())
        answered = SendAwaited(kKsaveCommand, kLineWaitMs, QStringLiteral("the key table's save"));
    document.SelectKeyRow(1);
    return answered && !Ended();
}

void DeviceSession::SendEntry(TableDocument& document, int index)
{
    document.SelectEntry(index + 1);
    SendEntryFields(document, index);
    if (!Ended())
        SendAwaited(EntryStoreLine(index + 1), kLineWaitMs, QStringLiteral("entry %1").arg(index + 1));
}

void DeviceSession::SendEntryFields(const TableDocument& document, int index)
{
    // Built at once: the table may be replaced (a file opened) during the waits.
    const QList<QByteArray> lines = EntryFieldLines(document.Record(index + 1));
    for (const QByteArray& line : lines) {
        if (Ended())
            return;
        if (view_.ServiceMode())
            view_.Log(QString::fromLatin1(line));
        SendAwaited(line, kLineWaitMs, QStringLiteral("entry %1").arg(index + 1));
    }
}

void DeviceSession::NoteKeyLine(int key)
{
    if (key >= 1 && key <= kKeyCount)
        keyLineSeen_[static_cast<size_t>(key - 1)] = true;
}

QList<int> DeviceSession::MissingKeys() const
{
    QList<int> missing;
    for (int key = 1; key <= kKeyCount; ++key) {
        if (!keyLineSeen_[static_cast<size_t>(key - 1)])
            missing << key;
    }
    return missing;
}

namespace {

// The start every operation shares: the port claim, then the connection check. No value when the
// operation goes on.
std::optional<DeviceOutcome> Start(DeviceSession& session)
{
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
    const bool yes = session.View().Ask(Text(kConfirmCaption), Text(question));
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (!yes)
        return DeviceOutcome::Declined;
    return std::nullopt;
}

// The first key cell that cannot be sent as it stands, as "key r step c ("cell")"; empty when every
// cell can.
QString KeyCellNotFitting(const TableDocument& document)
{
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c) {
            const QString cell = document.KeyCell(c, r);
            if (!KeyCellFitsWire(cell))
                return QStringLiteral("key %1 step %2 (\"%3\")").arg(r).arg(c).arg(cell);
        }
    }
    return QString();
}

// A register that did not complete: where it stopped, and the box.
void ReportRegisterStopped(DeviceSession& session)
{
    DeviceOperationView& view = session.View();
    if (!session.Unanswered().isEmpty())
        view.ReportProblem(QStringLiteral("Register stopped: %1 was not acknowledged").arg(session.Unanswered()));
    else
        view.ReportProblem(QStringLiteral("Register stopped: the link to the device was lost"));
    view.Tell(Text(kConfirmCaption), Text(kRegisterAborted));
}

// Registers the used entries; success only when every line of every entry was acknowledged.
DeviceOutcome SendEntriesAndReport(DeviceSession& session, TableDocument& document)
{
    DeviceOperationView& view = session.View();
    const int total = session.ProgressTotal();
    int done = kKeyCount;
    for (int index = 0; index < kTransmitEntryCount && !session.Ended(); ++index) {
        if (document.Record(index + 1).Twc == 0)
            continue;
        done = std::min(done + 1, total);
        view.ShowProgress(done, total, QStringLiteral("entry %1").arg(index + 1));
        session.SendEntry(document, index);
    }
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (!session.Unanswered().isEmpty() || session.Ended()) {
        ReportRegisterStopped(session);
        return DeviceOutcome::Failed;
    }
    view.WriteLayoutFile(LayoutPathBeside(document.TableFile()));
    view.Tell(Text(kConfirmCaption), Text(kRegisterDone));
    document.SelectKeyRow(1);
    document.SetEdited(false);
    return DeviceOutcome::Completed;
}

// "key 8" or "keys 3, 8-12, 70" for keys in ascending order.
QString KeyListText(const QList<int>& keys)
{
    QStringList parts;
    for (qsizetype i = 0; i < keys.size();) {
        qsizetype j = i;
        while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1)
            ++j;
        parts << (j == i ? QString::number(keys[i]) : QStringLiteral("%1-%2").arg(keys[i]).arg(keys[j]));
        i = j + 1;
    }
    return QLatin1String(keys.size() == 1 ? "key " : "keys ") + parts.join(QStringLiteral(", "));
}

// Waits up to kKloadWaitMs from now for the end of the key lines. A device may acknowledge "Kload"
// before its key lines: an answer that leaves keys missing is waited past for the rest of the time.
bool AwaitKeyLines(DeviceSession& session)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const qint64 left = kKloadWaitMs - elapsed.elapsed();
        if (left <= 0 || !session.Wait(static_cast<uint32_t>(left)))
            return false;
        if (session.MissingKeys().isEmpty())
            return true;
        ClearReplySeen();
    }
}

} // namespace

DeviceOutcome RegisterToDevice(DeviceOperationView& view, TableDocument& document)
{
    DeviceSession session(view, QLatin1String(kRegisterUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    if (const QString cell = KeyCellNotFitting(document); !cell.isEmpty()) {
        view.ReportProblem(QStringLiteral("Register refused: %1 has an F or W count that is not two digits "
                                          "(00 to 99); nothing was sent")
                               .arg(cell));
        view.Tell(Text(kDeviceWarningCaption), QStringLiteral("%1: F and W must be 00 to 99.").arg(cell));
        return DeviceOutcome::BadInput;
    }
    if (const std::optional<DeviceOutcome> refused = AskToStart(session, kRegisterQuestion))
        return *refused;

    session.Send(kSetupKysetCommand);
    session.Wait(kSetupWaitMs);
    document.SetRegisterRunning(true);
    DeviceOutcome outcome = DeviceOutcome::BrokenOff;
    if (session.SendKeyTable(document)) {
        outcome = SendEntriesAndReport(session, document);
    } else if (session.Stopped()) {
        outcome = DeviceOutcome::Stopped;
    } else {
        ReportRegisterStopped(session);
    }
    document.SetRegisterRunning(false);
    SendCommand(kSetupExitCommand);
    return outcome;
}

DeviceOutcome ReadBackFromDevice(DeviceOperationView& view, TableDocument& document)
{
    DeviceSession session(view, QLatin1String(kReadBackUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    if (const std::optional<DeviceOutcome> refused = AskToStart(session, kReadBackQuestion))
        return *refused;

    // Kept for a read back that fails: it leaves the key table as it found it.
    const auto before = std::make_unique<TableDocument::KeyState>(document.CurrentKeyState());
    const bool editedBefore = document.Edited();
    document.SelectKeyRow(1);
    document.SelectKeyColumn(1);
    document.ClearKeyCells();
    session.Send(kSetupKysetCommand);
    session.Wait(kSetupWaitMs);
    document.SetReadBackRunning(true);
    session.Send(kKloadCommand);
    const bool ended = AwaitKeyLines(session);
    const QList<int> missing = session.MissingKeys();
    const bool loaded = ended && missing.isEmpty();
    if (!loaded && !session.Stopped()) {
        if (session.Ended())
            view.ReportProblem(QStringLiteral("Read back failed: the link to the device was lost"));
        else if (missing.size() == kKeyCount)
            view.ReportProblem(QStringLiteral("Read back failed: the device sent no key line within %1 ms")
                                   .arg(kKloadWaitMs));
        else if (missing.isEmpty())
            view.ReportProblem(QStringLiteral("Read back failed: the device did not end its key lines within %1 ms")
                                   .arg(kKloadWaitMs));
        else
            view.ReportProblem(QStringLiteral("Read back failed: no line came for %1; the key table is kept as it was")
                                   .arg(KeyListText(missing)));
    }
    // Key lines that arrive while the result is shown are still taken: read-back mode lasts until
    // the box is closed.
    if (!session.Stopped())
        view.Tell(Text(kConfirmCaption), Text(loaded ? kReadBackDone : kReadBackFailed));
    SendCommand(kSetupExitCommand);
    document.SelectKeyRow(1);
    if (loaded)
        document.RecordEdit(QStringLiteral("Read back"), *before);
    else
        document.SetKeyCells(before->cells);
    document.SetReadBackRunning(false);
    document.SetEdited(loaded || editedBefore);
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
    if (row < 1 || row > kTransmitEntryCount || document.Cells(row).Result.isEmpty())
        return DeviceOutcome::NothingToSend;
    session.SendEntryFields(document, row - 1);
    const bool fired =
        session.SendAwaited(EntryFireLine(row), kFireWaitMs, QStringLiteral("the fire command")) &&
        session.Unanswered().isEmpty();
    if (session.Stopped())
        return DeviceOutcome::Stopped;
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
    if (entry < 1 || entry > kTransmitEntryCount || !KeyCellFitsWire(cell)) {
        view.ReportProblem(QStringLiteral("Key %1 step %2 (\"%3\") names no transmit entry 1 to %4 with an F "
                                          "count 00 to 99: nothing was fired")
                               .arg(at.r)
                               .arg(at.c)
                               .arg(cell)
                               .arg(kTransmitEntryCount));
        return DeviceOutcome::BadInput;
    }
    session.Send(KeyStepFireLine(document.SelectedEntry(), KeyCellFrames(cell)));
    document.StepToNextKeyCell();
    return DeviceOutcome::Completed;
}

DeviceOutcome SendTypedCommand(DeviceOperationView& view, const QString& text)
{
    DeviceSession session(view, QLatin1String(kTerminalUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    if (text.isEmpty())
        return DeviceOutcome::NothingToSend;
    view.AddSendHistory(text);
    session.Send(ToCp932(text));
    return DeviceOutcome::Completed;
}

void HandleKeyLine(TableDocument& document, const QByteArray& line)
{
    const std::optional<KeyLineCells> parsed = ParseKeyLine(line);
    if (!parsed)
        return;
    if (runningSession)
        runningSession->NoteKeyLine(parsed->key);
    for (qsizetype i = 0; i < parsed->cells.size(); ++i)
        document.SetKeyCell(static_cast<int>(i) + 1, parsed->key, parsed->cells[i]);
}

bool DeviceOperationRunning()
{
    return runningSession != nullptr;
}

bool StopDeviceOperation()
{
    if (!runningSession)
        return false;
    runningSession->RequestStop();
    return true;
}

void DeviceLinkLost()
{
    // A receive thread running on a sound port means the port has been reopened since the loss.
    if (!runningSession || (!LinkDown() && rs232c.recvRunning))
        return;
    runningSession->LinkLost();
}
