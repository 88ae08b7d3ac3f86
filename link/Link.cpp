#include "link/Link.h"

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "link/DeviceModel.h"
#include "link/Framing.h"
#include "link/RecvThread.h"
#include "link/ReplyLine.h"
#include "link/ReplyRouter.h"
#include "link/Rs232c.h"
#include "link/SerialPort.h"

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

bool ReplySeen()
{
    return replySeen;
}

void SetReplySeen()
{
    replySeen = true;
    for (QEventLoop* loop : waitLoops)
        loop->quit();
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
        MarkPortClosed(true);
        return false;
    }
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
    StopRecvThread();
    portHandle.Close();
    MarkPortClosed(false);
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
    if (!portHandle.Write(SendHeadBytes() + text + SendDelimiterBytes()))
        SetLinkFault();
}

bool WaitReply(uint32_t ms)
{
    if (replySeen)
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    waitLoops.push_back(&loop);
    bool answered = false;
    for (;;) {
        if (replySeen) {
            answered = true;
            break;
        }
        const qint64 elapsed = clock.elapsed();
        if (elapsed > static_cast<qint64>(ms))
            break;
        deadline.start(static_cast<int>(std::min<qint64>(static_cast<qint64>(ms) - elapsed + 1, 1 << 30)));
        loop.exec();
    }
    std::erase(waitLoops, &loop);
    return answered;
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
    const QByteArray line = RenderReplyLine(frame);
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
