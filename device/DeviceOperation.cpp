#include "device/DeviceOperation.h"

#include <array>
#include <memory>

#include "base/Cp932.h"
#include "base/FieldText.h"
#include "editor/FileNames.h"
#include "link/Link.h"
#include "link/PortClaim.h"
#include "link/Rs232c.h"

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

using KeyCells = std::array<std::array<QString, kStepCount>, kKeyCount>;

KeyCells KeyTableOf(const DeviceOperationView& view)
{
    KeyCells cells;
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c)
            cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = view.KeyCell(c, r);
    }
    return cells;
}

void PutKeyTable(DeviceOperationView& view, const KeyCells& cells)
{
    for (int r = 1; r <= kKeyCount; ++r) {
        for (int c = 1; c <= kStepCount; ++c)
            view.SetKeyCell(c, r, cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]);
    }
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

bool DeviceSession::Answered() const
{
    return ReplySeen() && !Ended();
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

void DeviceSession::SendKeyTable()
{
    view_.SelectKeyColumn(1);
    ClearReplySeen();
    for (int r = 1; r <= kKeyCount && !Ended(); ++r) {
        view_.SelectKeyRow(r);
        std::array<QString, kStepCount> cells;
        for (int c = 1; c <= kStepCount; ++c)
            cells[static_cast<size_t>(c - 1)] = view_.KeyCell(c, r);
        const QByteArray line = BuildKdataLine(r, cells);
        Send(line);
        view_.Log(QString::fromLatin1(line));
        if (!Wait(kLineWaitMs))
            break;
    }
    if (Answered())
        Send(kKsaveCommand);
    view_.SelectKeyRow(1);
}

void DeviceSession::SendEntry(int index)
{
    view_.SelectTransmitRow(index + 1);
    SendEntryFields(index);
    Send(EntryStoreLine(index + 1));
    Wait(kLineWaitMs);
}

void DeviceSession::SendEntryFields(int index)
{
    // Built at once: the table may be replaced (a file opened) during the waits.
    const QList<QByteArray> lines = EntryFieldLines(view_.TransmitRecord(index + 1));
    for (const QByteArray& line : lines) {
        if (Ended())
            return;
        if (view_.ServiceMode())
            view_.Log(QString::fromLatin1(line));
        Send(line);
        Wait(kLineWaitMs);
    }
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

// The same, then the question that opens a register or a read back.
std::optional<DeviceOutcome> StartAsking(DeviceSession& session, const char* question)
{
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return refused;
    const bool yes = session.View().Ask(Text(kConfirmCaption), Text(question));
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (!yes)
        return DeviceOutcome::Declined;
    return std::nullopt;
}

// Registers the used entries, then decides by the answer to the last line sent.
DeviceOutcome SendEntriesAndReport(DeviceSession& session)
{
    DeviceOperationView& view = session.View();
    for (int index = 0; index < kTransmitEntryCount && !session.Ended(); ++index) {
        if (view.TransmitRecord(index + 1).Twc != 0)
            session.SendEntry(index);
    }
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (!session.Answered()) {
        view.Tell(Text(kConfirmCaption), Text(kRegisterAborted));
        return DeviceOutcome::Failed;
    }
    view.WriteLayoutFile(LayoutPathBeside(view.TableFilePath()));
    view.Tell(Text(kConfirmCaption), Text(kRegisterDone));
    view.SelectKeyRow(1);
    view.SetTableEdited(false);
    return DeviceOutcome::Completed;
}

} // namespace

DeviceOutcome RegisterToDevice(DeviceOperationView& view)
{
    DeviceSession session(view, QLatin1String(kRegisterUser));
    if (const std::optional<DeviceOutcome> refused = StartAsking(session, kRegisterQuestion))
        return *refused;

    session.Send(kSetupKysetCommand);
    session.Wait(kSetupWaitMs);
    view.SetRegisterRunning(true);
    session.SendKeyTable();
    // "Ksave" acknowledged, or a key row's acknowledgement arriving late, lets the entries go.
    DeviceOutcome outcome = DeviceOutcome::BrokenOff;
    if (session.Wait(kLineWaitMs))
        outcome = SendEntriesAndReport(session);
    else if (session.Stopped())
        outcome = DeviceOutcome::Stopped;
    view.SetRegisterRunning(false);
    SendCommand(kSetupExitCommand);
    return outcome;
}

DeviceOutcome ReadBackFromDevice(DeviceOperationView& view)
{
    DeviceSession session(view, QLatin1String(kReadBackUser));
    if (const std::optional<DeviceOutcome> refused = StartAsking(session, kReadBackQuestion))
        return *refused;

    // Kept for a read back that fails: it leaves the key table as it found it.
    const auto before = std::make_unique<KeyCells>(KeyTableOf(view));
    const bool editedBefore = view.TableEdited();
    view.SelectKeyRow(1);
    view.SelectKeyColumn(1);
    PutKeyTable(view, KeyCells{});
    session.Send(kSetupKysetCommand);
    session.Wait(kSetupWaitMs);
    view.SetReadBackRunning(true);
    session.Send(kKloadCommand);
    const bool loaded = session.Wait(kKloadWaitMs);
    // Key lines that arrive while the result is shown are still taken: read-back mode lasts until
    // the box is closed.
    if (!session.Stopped())
        view.Tell(Text(kConfirmCaption), Text(loaded ? kReadBackDone : kReadBackFailed));
    SendCommand(kSetupExitCommand);
    view.SelectKeyRow(1);
    view.SetReadBackRunning(false);
    if (!loaded)
        PutKeyTable(view, *before);
    view.SetTableEdited(loaded || editedBefore);
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    return loaded ? DeviceOutcome::Completed : DeviceOutcome::Failed;
}

DeviceOutcome FireEntryTest(DeviceOperationView& view)
{
    DeviceSession session(view, QLatin1String(kEntryTestUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    const int row = view.CurrentTransmitEntry();
    if (row < 1 || row > kTransmitEntryCount || view.TransmitResult(row).isEmpty())
        return DeviceOutcome::NothingToSend;
    session.SendEntryFields(row - 1);
    session.Send(EntryFireLine(row));
    session.Wait(kFireWaitMs);
    if (session.Stopped())
        return DeviceOutcome::Stopped;
    if (row < kTransmitEntryCount)
        view.SelectTransmitRow(row + 1);
    return DeviceOutcome::Completed;
}

DeviceOutcome FireKeyStepTest(DeviceOperationView& view)
{
    DeviceSession session(view, QLatin1String(kKeyStepTestUser));
    if (const std::optional<DeviceOutcome> refused = Start(session))
        return *refused;
    const KeyCellPos at = view.CurrentKeyCell();
    if (at.c < 1 || at.c > kStepCount || at.r < 1 || at.r > kKeyCount)
        return DeviceOutcome::NothingToSend;
    const QString cell = TrimCell(view.KeyCell(at.c, at.r));
    if (cell.isEmpty())
        return DeviceOutcome::NothingToSend;
    session.Send(KeyStepFireLine(view.CurrentTransmitEntry(), KeyCellFrames(cell)));
    const bool nextStepEmpty = at.c < kStepCount && TrimCell(view.KeyCell(at.c + 1, at.r)).isEmpty();
    const KeyCellPos next = NextKeyStepCell(at.c, at.r, nextStepEmpty);
    view.SelectKeyRow(next.r);
    view.SelectKeyColumn(next.c);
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

void HandleKeyLine(DeviceOperationView& view, const QByteArray& line)
{
    const std::optional<KeyLineCells> parsed = ParseKeyLine(line);
    if (!parsed)
        return;
    for (qsizetype i = 0; i < parsed->cells.size(); ++i)
        view.SetKeyCell(static_cast<int>(i) + 1, parsed->key, parsed->cells[i]);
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
