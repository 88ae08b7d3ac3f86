#include "link/Link.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "config/DeviceModel.h"
#include "link/Framing.h"
#include "link/PortCandidates.h"
#include "link/PortClaim.h"
#include "link/PortError.h"
#include "link/PortWatcher.h"
#include "link/RecvThread.h"
#include "link/ReplyLine.h"
#include "link/ReplyRouter.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"
#include "link/WireWatch.h"

bool portSearching = false;

namespace {

bool replySeen = false;
SerialPort portHandle;
std::unique_ptr<TRecvThread> recvThread;
LinkView* linkView = nullptr;
ReplyTarget* replyTarget = nullptr;
ReplyTarget neutralTarget;
// Event loops of the waits in progress; an answer ends all of them.
std::vector<QEventLoop*> waitLoops;
HandOverWaitReport handOverWaitReport;

// The exchange of the running operation: which line each answer belongs to.
AnswerLedger ledger;
bool exchangeOpen = false;
// Since the last bytes arrived (started at the first arrival).
QElapsedTimer sinceInput;
// A bound on waiting for a half-received reply line before a write: a device that streams without
// line ends does not hold the write up for ever.
constexpr int kSettleBoundMs = 2000;

constexpr char kWaitInHandOver[] =
    "a wait for the device was entered while a received frame was being handled; it cannot end "
    "before the frame is done, so it returns at once";

void ReportWaitInHandOver()
{
    if (handOverWaitReport) {
        handOverWaitReport(kWaitInHandOver);
        return;
    }
#ifdef QT_NO_DEBUG
    qWarning("%s", kWaitInHandOver);
#else
    qFatal("%s", kWaitInHandOver);
#endif
}

int lastOpenErrno = 0;
QString lastOpenProblem;
QList<PortOpenFailure> openFailures;
// More than a search has candidates; older failures are dropped beyond it.
constexpr qsizetype kOpenFailuresKept = 64;

// The adapter of the port opened last (outside a search), and of the port lost to a hang-up: the
// kernel gives the next adapter plugged in the freed node name, and only the lost one is taken back.
AdapterIdentity openedAdapter;
AdapterIdentity replugAdapter;
// Another adapter found under the lost port's name, said once in the log until it goes.
bool otherAdapterLogged = false;
// Set when the open port hung up; cleared by ConfirmDeviceIdentity.
bool identityUnconfirmed = false;

// The port lost to a hang-up and the watcher that waits for its device to come back.
QString replugPort;
QPointer<PortWatcher> replugWatcher;
int replugAttempts = 0;
// udev gives a new device node its group and mode a moment after it appears: an open refused
// meanwhile is tried again a few times, then the next change of the device folders tries again.
constexpr int kReplugAttempts = 5;
constexpr int kReplugRetryMs = 200;
const QString kReopenedLine = QStringLiteral("Port %1 reopened: the adapter is back.");
const QString kOtherAdapterLine =
    QStringLiteral("Port %1 not reopened: another adapter appeared under its name (%2).");

void AppendLinkLog(const QString& line)
{
    if (ReplyTarget* target = CurrentReplyTarget())
        target->AppendRecvLog(line);
}

QString DescribeAdapter(const AdapterIdentity& adapter)
{
    QStringList parts = adapter.stableNames;
    if (!adapter.usbSerial.isEmpty())
        parts << QStringLiteral("%1, serial %2").arg(adapter.usbProduct, adapter.usbSerial);
    return parts.join(QStringLiteral("; "));
}

void StopReplugWatch()
{
    replugPort.clear();
    replugAdapter = {};
    otherAdapterLogged = false;
    replugAttempts = 0;
    if (replugWatcher)
        replugWatcher->deleteLater();
    replugWatcher = nullptr;
}

void TryReopenLostPort();

void StartReplugWatch(const QString& port)
{
    StopReplugWatch();
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    replugPort = port;
    replugAdapter = openedAdapter;
    // The configured name's own folder too: a link kept elsewhere than the device folders.
    QStringList folders = PortWatchFolders();
    folders << QFileInfo(SerialPort::DevicePathFor(port)).absolutePath();
    replugWatcher = new PortWatcher(folders, app);
    QObject::connect(replugWatcher, &PortWatcher::PortsChanged, app, [] {
        replugAttempts = 0;
        TryReopenLostPort();
    });
}

void TryReopenLostPort()
{
    if (replugPort.isEmpty())
        return;
    if (rs232c.PortName != replugPort || rs232c.portOpen) {
        // Another port was chosen, or the port is in use again: nothing left to wait for.
        StopReplugWatch();
        return;
    }
    // Somebody else is using the link (a search, a device operation, the COM dialog); the next
    // change of the device folders tries again.
    if (portSearching || InsideHandOver() || !PortHolder().isEmpty())
        return;
    if (!QFileInfo::exists(SerialPort::DevicePathFor(replugPort))) {
        otherAdapterLogged = false;
        return;
    }
    const AdapterIdentity now = AdapterIdentityOf(replugPort);
    if (!SameAdapter(replugAdapter, now)) {
        // Not opened, so nothing reaches the other adapter. A device whose stable names udev has
        // not made yet tells nothing: the change that brings them tries again.
        if (!now.IsEmpty() && !otherAdapterLogged) {
            otherAdapterLogged = true;
            AppendLinkLog(kOtherAdapterLine.arg(replugPort, DescribeAdapter(now)));
        }
        return;
    }
    const QString port = replugPort;
    if (!OpenPort()) {
        if (++replugAttempts < kReplugAttempts && replugWatcher)
            QTimer::singleShot(kReplugRetryMs, replugWatcher, [] { TryReopenLostPort(); });
        return;
    }
    // OpenPort has forgotten the awaited port; only the log is left to tell.
    AppendLinkLog(kReopenedLine.arg(port));
}

void StopRecvThread()
{
    if (!recvThread)
        return;
    // Taken out first: whatever runs during the wait below sees no thread to stop.
    std::unique_ptr<TRecvThread> thread = std::move(recvThread);
    thread->RequestStop();
    // The thread may be waiting for the GUI thread to take a hand-over: keep events running
    // until its loop has ended. It posts an event as it ends, so this wait cannot sleep past it.
    // User input waits, so that a click cannot open or close the port in the middle of this.
    while (!thread->LoopFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    thread->wait();
}

// The port is shut, by a failed open (fault) or a close; the status bars follow unless a search runs.
void MarkPortClosed(bool fault)
{
    rs232c.linkFault = fault;
    rs232c.portOpen = false;
    rs232c.recvRunning = false;
    if (!portSearching)
        ShowLinkStatus();
}

} // namespace

namespace {

int QuietMs()
{
    return TRecvThread::QuietTimeMs(rs232c.RecvTout);
}

qint64 MsSinceInput()
{
    return sinceInput.isValid() ? sinceInput.elapsed() : std::numeric_limits<qint64>::max();
}

// Everything received has been taken in and no reply line is half received; with needQuiet, the
// line has also been quiet for the receive time-out.
bool InputSettled(bool needQuiet)
{
    if (!rs232c.portOpen || rs232c.linkFault || !recvThread)
        return true;
    if (portHandle.BytesWaiting() > 0 || recvThread->FrameInProgress())
        return false;
    return !needQuiet || MsSinceInput() >= QuietMs();
}

// Waits, events running, until the input has settled (see InputSettled) or boundMs has passed.
void SettleInput(bool needQuiet, int boundMs)
{
    QElapsedTimer bound;
    bound.start();
    auto settled = [&needQuiet] { return InputSettled(needQuiet || ledger.AwaitsSecondHalf()); };
    while (!settled() && bound.elapsed() < boundMs) {
        // Woken by every hand-over; the slice covers the quiet time still to run.
        const qint64 quietLeft = QuietMs() - std::min<qint64>(MsSinceInput(), QuietMs());
        const qint64 slice = std::clamp<qint64>(quietLeft + 1, 1, boundMs - bound.elapsed() + 1);
        WaitFor(settled, static_cast<uint32_t>(slice));
    }
}

} // namespace

bool PortHungUp()
{
    return rs232c.portOpen && portHandle.HungUp();
}

void NoteInputArrived()
{
    sinceInput.start();
}

void NoteAckArrived()
{
    if (exchangeOpen)
        ledger.TakeAck();
}

void BeginExchange()
{
    SettleInput(true, static_cast<int>(kExchangeQuietBoundMs));
    ledger.Clear();
    exchangeOpen = true;
}

void EndExchange()
{
    exchangeOpen = false;
    ledger.Clear();
}

const AnswerLedger& ExchangeLedger()
{
    return ledger;
}

LineTicket SendLine(const QByteArray& text, LineAnswer answer, const QString& label, const QByteArray& reply,
                    bool exactReply)
{
    if (!exchangeOpen || ledger.OutOfStep() || !rs232c.portOpen || rs232c.linkFault)
        return AnswerLedger::kNoTicket;
    SettleInput(false, kSettleBoundMs);
    if (ledger.OutOfStep() || !rs232c.portOpen || rs232c.linkFault)
        return AnswerLedger::kNoTicket;
    ledger.CloseAnswered();
    // Entered before the write: the answer may be taken in during the write's own event processing.
    const LineTicket ticket = ledger.Add(answer, label, reply, exactReply);
    SendCommand(text);
    if (rs232c.linkFault || !rs232c.portOpen) {
        ledger.Release(ticket);
        return AnswerLedger::kNoTicket;
    }
    return ticket;
}

bool WaitInExchange(const std::function<bool()>& done, uint32_t ms)
{
    return WaitFor([&done] { return ledger.OutOfStep() || rs232c.linkFault || !rs232c.portOpen || done(); }, ms) &&
           !ledger.OutOfStep() && done();
}

void ReleaseLine(LineTicket ticket)
{
    ledger.Release(ticket);
}

bool ReplySeen()
{
    return replySeen;
}

void SetReplySeen()
{
    replySeen = true;
    WakeWaits();
}

void ClearReplySeen()
{
    replySeen = false;
}

void SetLinkFault()
{
    rs232c.linkFault = true;
    // The receive thread ends on a fault; wake it, or an idle one would go on waiting.
    if (recvThread)
        recvThread->Wake();
}

bool OpenPort()
{
    if (InsideHandOver()) {
        qWarning("OpenPort called while a received frame is being handled; ignored");
        return false;
    }
    ClosePort();
    StopRecvThread(); // a thread that ended on a fault is still to be collected
    if (!portHandle.Open(rs232c.PortName)) {
        lastOpenErrno = portHandle.LastOpenErrno();
        lastOpenProblem = portHandle.LastOpenProblem();
        if (openFailures.size() >= kOpenFailuresKept)
            openFailures.removeFirst();
        openFailures.append({rs232c.PortName, lastOpenErrno, lastOpenProblem});
        MarkPortClosed(true);
        if (!portSearching && linkView)
            linkView->ShowPortError(lastOpenProblem);
        return false;
    }
    lastOpenErrno = 0;
    lastOpenProblem.clear();
    portHandle.Configure(PortParametersFor(rs232c.BaudRate, rs232c.ByteSize, rs232c.StopBits, rs232c.Parity));
    recvThread = std::make_unique<TRecvThread>(portHandle, DelimiterIndex(rs232c.RecvDlmt), rs232c.RecvTout);
    if (!recvThread->IsReady()) {
        // A thread that nothing could wake would make the next ClosePort wait forever.
        qWarning("OpenPort: the receive thread could not be prepared; the port stays closed");
        recvThread.reset();
        portHandle.Close();
        MarkPortClosed(true);
        return false;
    }
    rs232c.portOpen = true;
    if (!portSearching) {
        StopReplugWatch();
        openedAdapter = AdapterIdentityOf(rs232c.PortName);
        if (linkView)
            linkView->ShowPortError(QString());
    }
    // The thread blocks in poll() and costs nothing while the line is idle; at the GUI thread's
    // own priority it keeps up with the replies on a busy machine.
    recvThread->start(QThread::InheritPriority);
    if (!portSearching)
        ShowLinkStatus();
    return true;
}

void ClosePort()
{
    if (!rs232c.portOpen)
        return;
    if (InsideHandOver()) {
        // The receive thread waits for this very hand-over: waiting for it here would never end.
        qWarning("ClosePort called while a received frame is being handled; the port stays open");
        return;
    }
    // A port whose line hung up was lost (adapter pulled out), not closed: it is reopened when
    // its device comes back.
    const bool lost = !portSearching && portHandle.HungUp();
    StopRecvThread();
    portHandle.Close();
    MarkPortClosed(false);
    if (lost) {
        identityUnconfirmed = true;
        StartReplugWatch(rs232c.PortName);
    }
}

bool DeviceIdentityUnconfirmed()
{
    return identityUnconfirmed;
}

void ConfirmDeviceIdentity()
{
    identityUnconfirmed = false;
}

void SendCommand(const QByteArray& text)
{
    if (!rs232c.portOpen)
        return;
    replySeen = false;
    if (portHandle.TakeLineErrors()) {
        SetLinkFault();
        return;
    }
    // A frame that does not go out whole counts as not sent: the link is faulted, the caller's wait
    // runs out and the next connection check reopens the port.
    const bool written = portHandle.Write(SendHeadBytes() + text + SendDelimiterBytes());
    ReportWire(written ? WireEvent::Sent : WireEvent::SendFailed, text);
    if (!written)
        SetLinkFault();
}

bool WaitReply(uint32_t ms)
{
    return WaitFor([] { return replySeen; }, ms);
}

bool DrainOutput(uint32_t boundMs)
{
    QElapsedTimer bound;
    bound.start();
    for (;;) {
        if (!rs232c.portOpen || rs232c.linkFault)
            return false;
        const int pending = portHandle.OutputPending();
        if (pending == 0)
            return true;
        if (pending < 0 || bound.elapsed() >= static_cast<qint64>(boundMs))
            return false;
        // Sleeps for about the line time of what is left, events running; short slices so that the
        // end is seen soon after it comes.
        const qint64 slice = std::clamp<qint64>(portHandle.LineTimeFor(pending), 1, 20);
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(slice), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool WaitFor(const std::function<bool()>& done, uint32_t ms)
{
    if (InsideHandOver()) {
        ReportWaitInHandOver();
        return done();
    }
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    waitLoops.push_back(&loop);
    bool held = false;
    for (;;) {
        if (done()) {
            held = true;
            break;
        }
        const qint64 elapsed = clock.elapsed();
        if (elapsed > static_cast<qint64>(ms))
            break;
        deadline.start(static_cast<int>(std::min<qint64>(static_cast<qint64>(ms) - elapsed + 1, 1 << 30)));
        loop.exec();
    }
    std::erase(waitLoops, &loop);
    return held;
}

void WakeWaits()
{
    for (QEventLoop* loop : waitLoops)
        loop->quit();
}

void SetHandOverWaitReport(HandOverWaitReport report)
{
    handOverWaitReport = std::move(report);
}

void ShowLinkStatus()
{
    if (!linkView)
        return;
    QString text = rs232c.PortName;
    if (!rs232c.portOpen)
        text += QStringLiteral(":OFF");
    linkView->ShowLinkText(text);
}

int LastPortOpenErrno()
{
    return lastOpenErrno;
}

QString LastPortOpenProblem()
{
    return lastOpenProblem;
}

QList<PortOpenFailure> PortOpenFailures()
{
    return openFailures;
}

void ForgetPortOpenFailures()
{
    openFailures.clear();
}

QString PortAwaitingReplug()
{
    return replugPort;
}

QByteArray SendHeadBytes()
{
    return HeadBytes(rs232c.SendHead);
}

QByteArray SendDelimiterBytes()
{
    return DelimiterBytes(rs232c.SendDlmt);
}

void SetLinkView(LinkView* view)
{
    linkView = view;
}

LinkView* CurrentLinkView()
{
    return linkView;
}

void SetReplyTarget(ReplyTarget* target)
{
    replyTarget = target;
}

ReplyTarget* CurrentReplyTarget()
{
    return replyTarget;
}

void DispatchReply(const QByteArray& frame)
{
    // Reported first: what the reply makes the link send follows it.
    ReportWire(WireEvent::Received, frame);
    const QByteArray line = RenderReplyLine(frame);
    if (exchangeOpen && ledger.TakeReply(line))
        WakeWaits();
    ReplyTarget& target = replyTarget ? *replyTarget : neutralTarget;
    RouteContext context;
    context.deviceName = deviceName;
    context.loaderName = loaderName;
    context.sendCommand = [](const QByteArray& command) { SendCommand(command); };
    context.setReplySeen = [] { SetReplySeen(); };
    RouteReply(line, SelectReplyMode(portSearching, target), target, context);
    // Let the logs repaint while a stream of lines arrives. User input waits: a click that
    // closed the port here would wait for this very hand-over to end.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
