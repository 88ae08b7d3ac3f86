// The link over a real pseudo-terminal with the device simulator at the other end.

#include <chrono>
#include <climits>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sched.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/RecvThread.h"
#include "link/ReplyTarget.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"
#include "support/DescriptorShortage.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/TtySettings.h"

namespace {

class LogTarget : public ReplyTarget
{
  public:
    QStringList lines;
    int RecvLogLineCount() const override { return static_cast<int>(lines.size()); }
    void ClearRecvLog() override { lines.clear(); }
    void AppendRecvLog(const QString& line) override { lines << line; }
};

class StatusView : public LinkView
{
  public:
    QStringList texts;
    int lost = 0;
    void ShowLinkText(const QString& text) override { texts << text; }
    void LinkLost() override { ++lost; }
};

class LinkTest : public SimFixture
{
  protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        ResetLinkState(SimLink());
        deviceName = modelNames[2];
        SetReplyTarget(&target);
        SetLinkView(&view);
    }
    void TearDown() override
    {
        ClosePort();
        SetReplyTarget(nullptr);
        SetLinkView(nullptr);
        SimFixture::TearDown();
    }

    LogTarget target;
    StatusView view;
};

} // namespace

TEST_F(LinkTest, CommandIsAcknowledgedAndAnswered)
{
    ASSERT_TRUE(OpenPort());
    EXPECT_TRUE(rs232c.portOpen);
    EXPECT_TRUE(rs232c.recvRunning);
    EXPECT_EQ(view.texts.last(), SimLink());

    SendCommand("Ver");
    EXPECT_TRUE(WaitReply(3000));
    ASSERT_TRUE(Sim().WaitForLines(1, 3000));
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{"Ver"});
    ASSERT_TRUE(WaitUntil([&] { return !target.lines.isEmpty(); }));
    EXPECT_TRUE(target.lines.first().contains("V-QX-HV55")) << qPrintable(target.lines.first());
}

TEST_F(LinkTest, SilentDeviceTimesOut)
{
    Sim().SetSilent(true);
    ASSERT_TRUE(OpenPort());
    SendCommand("V");
    EXPECT_FALSE(WaitReply(150));
    EXPECT_TRUE(Sim().WaitForLines(1, 3000));
}

TEST_F(LinkTest, ClosedPortSendsNothingAndKeepsReplySeen)
{
    SetReplySeen();
    SendCommand("V");
    EXPECT_TRUE(WaitReply(0));
    EXPECT_FALSE(Sim().WaitForLines(1, 200));
}

TEST_F(LinkTest, QuietTimeFlushesAPartialLine)
{
    ASSERT_TRUE(OpenPort());
    Sim().SendRaw("ABC");
    ASSERT_TRUE(WaitUntil([&] { return !target.lines.isEmpty(); }));
    EXPECT_EQ(target.lines, QStringList{"ABC"});
}

TEST_F(LinkTest, StxAndEtxFraming)
{
    DeviceSimulator::Options options;
    options.recvDelimiter = "ETX";
    options.stxHead = true;
    ASSERT_TRUE(StartSim(options));
    rs232c.SendHead = QStringLiteral("STX");
    rs232c.SendDlmt = QStringLiteral("ETX");
    ASSERT_TRUE(OpenPort());
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
    ASSERT_TRUE(Sim().WaitForLines(1, 3000));
    EXPECT_EQ(Sim().ReceivedLines().first(), QByteArray("V"));
}

TEST_F(LinkTest, HangUpEndsTheThreadAndReopeningRecovers)
{
    ASSERT_TRUE(OpenPort());
    Sim().HangUp();
    ASSERT_TRUE(WaitUntil([] { return !rs232c.recvRunning; }));
    EXPECT_TRUE(rs232c.linkFault);
    EXPECT_TRUE(WaitUntil([&] { return view.lost == 1; }));

    ASSERT_TRUE(Sim().Restart());
    ASSERT_TRUE(OpenPort());
    EXPECT_FALSE(rs232c.linkFault);
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
}

TEST_F(LinkTest, ClosingWhileLinesArriveDeliversWholeLines)
{
    QByteArray stream;
    for (int i = 0; i < 2000; ++i)
        stream += QByteArray("L") + QByteArray::number(i).rightJustified(4, '0') + "\r\n";
    ASSERT_TRUE(OpenPort());
    Sim().SendRaw(stream);
    ASSERT_TRUE(WaitUntil([&] { return !target.lines.isEmpty(); }));
    ClosePort();
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_FALSE(rs232c.recvRunning);
    ASSERT_FALSE(target.lines.isEmpty());
    for (int i = 0; i < target.lines.size(); ++i)
        ASSERT_EQ(target.lines[i], QStringLiteral("L%1").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(view.texts.last(), SimLink() + ":OFF");
}

TEST_F(LinkTest, GarbageAndOverlongFramesDoNotStopTheLink)
{
    ASSERT_TRUE(OpenPort());
    Sim().SendGarbage(50000);
    Sim().SendOverlong(20000);
    Sim().SendRaw("\r\n");
    ASSERT_TRUE(WaitUntil([&] { return target.lines.size() >= 3; }, 10000));
    for (const QString& line : target.lines)
        EXPECT_LE(line.size(), 4 * 8193);
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
    EXPECT_TRUE(rs232c.recvRunning);
}

TEST_F(LinkTest, PortsThatCannotOpenFailQuietly)
{
    for (const QString& name :
         {QString(), QStringLiteral("/no/such/tty"), QStringLiteral("COM12"), TempPath("plain")}) {
        rs232c.PortName = name;
        EXPECT_FALSE(OpenPort()) << qPrintable(name);
        EXPECT_TRUE(rs232c.linkFault);
        EXPECT_FALSE(rs232c.portOpen);
        EXPECT_EQ(view.texts.last(), name + ":OFF");
    }
}

TEST_F(LinkTest, TheOpenPortIsNotShared)
{
    ASSERT_TRUE(OpenPort());
    SerialPort second;
    EXPECT_FALSE(second.Open(SimLink()));
}

TEST_F(LinkTest, ReopeningClearsAFaultAndRestartsTheThread)
{
    ASSERT_TRUE(OpenPort());
    // Let the thread settle into its idle wait, then fault the link from the GUI side.
    SendCommand("V");
    ASSERT_TRUE(WaitReply(3000));
    WaitUntil([] { return false; }, 200);
    SetLinkFault();
    ASSERT_TRUE(WaitUntil([] { return !rs232c.recvRunning; }));
    ASSERT_TRUE(OpenPort());
    EXPECT_FALSE(rs232c.linkFault);
    EXPECT_TRUE(rs232c.recvRunning);
}

namespace {

// A reply handler that breaks the rule and tries to close the port.
class ClosingTarget : public LogTarget
{
  public:
    void AppendRecvLog(const QString& line) override
    {
        LogTarget::AppendRecvLog(line);
        ClosePort();
    }
};

} // namespace

TEST_F(LinkTest, ClosingFromAReplyHandlerCannotHangTheTool)
{
    ClosingTarget closing;
    SetReplyTarget(&closing);
    ASSERT_TRUE(OpenPort());
    Sim().SendRaw("one\r\ntwo\r\n");
    ASSERT_TRUE(WaitUntil([&] { return closing.lines.size() == 2; }));
    EXPECT_TRUE(rs232c.portOpen);
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
    SetReplyTarget(&target);
}

// ---- What goes on the wire and how the line is set up -----------------------------------------

// Each command is followed by a marker in the default framing, so a byte too many or too few shows
// in the comparison of everything the simulator received.
TEST_F(LinkTest, FramesOnTheWire)
{
    Sim().SetSilent(true); // answers play no part here
    ASSERT_TRUE(OpenPort());
    struct Case
    {
        const char* head;
        const char* delimiter;
        QByteArray text;
        QByteArray wire;
    };
    const Case cases[] = {
        {"無し", "CRLF", "V", "\x56\x0D\x0A"},
        {"STX", "ETX", "V", "\x02\x56\x03"},
        {"STX", "CRLF", "Ver", "\x02Ver\x0D\x0A"},
        {"無し", "CR", "V", "V\x0D"},
        {"無し", "LF", "V", "V\x0A"},
        {"無し", "ETX", "Ksave", "Ksave\x03"},
        {"STX", "無し", "V", "\x02V"},
        {"無し", "無し", "V", "V"},
        {"stx", "crlf", "V", "V"},
        {"無し", "CRLF", "", "\x0D\x0A"},
        {"STX", "ETX", "", "\x02\x03"},
    };
    const QByteArray marker = "#\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.head) + " " + c.delimiter + " " + c.text.constData());
        Sim().ClearReceived();
        rs232c.SendHead = QString::fromUtf8(c.head);
        rs232c.SendDlmt = QString::fromUtf8(c.delimiter);
        SendCommand(c.text);
        rs232c.SendHead = QStringLiteral("無し");
        rs232c.SendDlmt = QStringLiteral("CRLF");
        SendCommand("#");
        const QByteArray expected = c.wire + marker;
        ASSERT_TRUE(Sim().WaitForBytes(expected.size(), 3000));
        EXPECT_EQ(Sim().ReceivedBytes().toHex(' ').toStdString(), expected.toHex(' ').toStdString());
    }
    EXPECT_FALSE(rs232c.linkFault);
}

// The terminal side of a pseudo-terminal keeps one set of settings for every descriptor on it, so
// the test reads what the tool configured through a descriptor of its own, opened before the tool
// takes the port for itself. That side forces 8 data bits and no parity generation, so the data bits
// (and the byte size rows) are covered by Framing.PortParameters only; the rate, the stop bits, the
// parity check and its odd/even choice, flow control and raw mode are read back here.
TEST_F(LinkTest, OpenPortConfiguresTheLine)
{
    const TtyDescriptor peer(SimLink());
    ASSERT_TRUE(peer.IsOpen());
    struct Case
    {
        int32_t baudRate, byteSize, stopBits;
        const char* parity;
        uint32_t wantSpeed;
        int wantStopBits;
        Parity wantParity;
    };
    const Case cases[] = {
        {115200, 8, 1, "NONE", 115200, 1, Parity::None}, {56000, 7, 2, "ODD", 56000, 2, Parity::Odd},
        {76800, 8, 1, "EVEN", 76800, 1, Parity::Even},   {1200, 8, 1, "NON", 1200, 1, Parity::None},
        {300, 9, 0, "odd", 57600, 2, Parity::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baudRate);
        rs232c.BaudRate = c.baudRate;
        rs232c.ByteSize = c.byteSize;
        rs232c.StopBits = c.stopBits;
        rs232c.Parity = QString::fromLatin1(c.parity);
        ASSERT_TRUE(OpenPort());
        const std::optional<TtySettings> line = ReadTtySettings(peer.Fd());
        ASSERT_TRUE(line.has_value());
        SCOPED_TRACE(::testing::PrintToString(*line));
        EXPECT_EQ(line->ospeed, c.wantSpeed);
        EXPECT_EQ(line->ispeed, c.wantSpeed);
        EXPECT_EQ(line->StopBits(), c.wantStopBits);
        EXPECT_EQ(line->ParityMode(), c.wantParity);
        EXPECT_FALSE(line->HardwareFlowControl());
        EXPECT_FALSE(line->SoftwareFlowControl());
        EXPECT_TRUE(line->IsRaw());
        ClosePort();
    }
}

// The port is borrowed: closing it puts back what the port had. A pseudo-terminal has no modem
// lines (TIOCMGET fails on it), so only its settings can be seen coming back here.
TEST_F(LinkTest, ClosePortPutsBackTheSettingsItFound)
{
    const TtyDescriptor peer(SimLink());
    ASSERT_TRUE(peer.IsOpen());
    struct Case
    {
        const char* name;
        TtySettings settings;
    };
    const Case cases[] = {
        {"cooked, 9600 7E2 with flow control", TtySettings::Cooked()},
        {"raw 8N1 like the tool's, at another rate", TtySettings::Raw(4800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTtySettings(peer.Fd(), c.settings));
        const std::optional<TtySettings> before = ReadTtySettings(peer.Fd());
        ASSERT_TRUE(before.has_value());
        ASSERT_TRUE(OpenPort());
        const std::optional<TtySettings> open = ReadTtySettings(peer.Fd());
        ASSERT_TRUE(open.has_value());
        EXPECT_NE(*open, *before);
        ClosePort();
        const std::optional<TtySettings> after = ReadTtySettings(peer.Fd());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, *before);
    }
    // The simulator's line is as usable as before.
    ASSERT_TRUE(OpenPort());
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
}

// ---- Receive timing ------------------------------------------------------------------------------

TEST_F(LinkTest, QuietTimeEndsAFrameOnlyAfterRecvTout)
{
    struct Case
    {
        const char* name;
        int32_t recvTout;
        int pauseMs; // 0: wait for the quiet time to end the first frame
        QStringList frames;
    };
    const Case cases[] = {
        {"pause shorter than the quiet time", 3000, 300, {"ABC"}},
        {"quiet time beyond the range still holds the frame", INT32_MAX, 300, {"ABC"}},
        {"pause longer than the quiet time", 40, 0, {"AB", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rs232c.RecvTout = c.recvTout;
        ASSERT_TRUE(OpenPort());
        target.lines.clear();
        Sim().SendRaw("AB");
        if (c.pauseMs > 0)
            WaitUntil([] { return false; }, c.pauseMs);
        else
            ASSERT_TRUE(WaitUntil([&] { return !target.lines.isEmpty(); }));
        Sim().SendRaw("C\r\n");
        ASSERT_TRUE(WaitUntil([&] { return target.lines.size() >= c.frames.size(); }));
        EXPECT_EQ(target.lines.join(u'|').toStdString(), c.frames.join(u'|').toStdString());
        ClosePort();
    }
}

// ---- Faults ----------------------------------------------------------------------------------------

// A device that stops reading: the writes pile up until one cannot finish. That frame counts as not
// sent: the link is faulted, the receive thread ends and the caller's wait runs out.
TEST_F(LinkTest, AWriteThatCannotFinishFaultsTheLink)
{
    ASSERT_TRUE(OpenPort());
    // Silent as well, so that no late answer can end the wait below.
    Sim().SetSilent(true);
    Sim().SetStalled(true);
    const QByteArray line(1024, 'x');
    // Until a write fails. A write that waits its full time may still finish when the terminal
    // happens to free a little room just then; a few such waits are allowed.
    int longWrites = 0;
    for (int i = 0; i < 1024 && !rs232c.linkFault && longWrites < 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        SendCommand(line);
        if (clock.elapsed() >= SerialPort::kWriteStallMs)
            ++longWrites;
    }
    EXPECT_TRUE(rs232c.linkFault);
    EXPECT_TRUE(rs232c.portOpen);
    EXPECT_TRUE(WaitUntil([] { return !rs232c.recvRunning; }));
    EXPECT_FALSE(WaitReply(100));

    // A device that reads again is reached by reopening.
    Sim().SetStalled(false);
    Sim().SetSilent(false);
    ASSERT_TRUE(Sim().Restart());
    ASSERT_TRUE(OpenPort());
    EXPECT_FALSE(rs232c.linkFault);
    target.lines.clear();
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
    ASSERT_TRUE(WaitUntil([&] { return !target.lines.isEmpty(); }));
    EXPECT_TRUE(target.lines.first().contains("V-QX-HV55")) << qPrintable(target.lines.first());
}

// Without its wake-up descriptor the receive thread could never be stopped, so the open fails and
// leaves the port to the next try.
TEST_F(LinkTest, OpenPortFailsWhenTheReceiveThreadCannotBeWoken)
{
    {
        // One descriptor for the port, none for the thread's wake-up.
        const DescriptorShortage shortage(1);
        ASSERT_TRUE(shortage.IsInEffect());
        EXPECT_FALSE(OpenPort());
    }
    EXPECT_TRUE(rs232c.linkFault);
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_FALSE(rs232c.recvRunning);
    EXPECT_EQ(view.texts.last(), SimLink() + ":OFF");

    ASSERT_TRUE(OpenPort());
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
    ClosePort();
    EXPECT_FALSE(rs232c.portOpen);
}

namespace {

// A reply handler that fails with an exception.
class ThrowingTarget : public LogTarget
{
  public:
    void AppendRecvLog(const QString&) override { throw std::runtime_error("reply handler failed"); }
};

} // namespace

TEST_F(LinkTest, AReplyHandlerThatThrowsDoesNotLockThePort)
{
    ThrowingTarget throwing;
    SetReplyTarget(&throwing);
    ASSERT_TRUE(OpenPort());
    Sim().SendRaw("boom\r\n");
    // The hand-over is delivered here directly, so that the exception reaches this test through the
    // posted-event delivery, which is written to survive it, and not through the event dispatcher.
    bool thrown = false;
    QElapsedTimer clock;
    clock.start();
    while (!thrown && clock.elapsed() < 5000) {
        try {
            QCoreApplication::sendPostedEvents();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetReplyTarget(&target);
    ASSERT_TRUE(thrown);
    EXPECT_FALSE(InsideHandOver());

    ClosePort();
    EXPECT_FALSE(rs232c.portOpen);
    ASSERT_TRUE(OpenPort());
    SendCommand("V");
    EXPECT_TRUE(WaitReply(3000));
}

namespace {

// The scheduling policy of this process's thread with the given name; nothing when none has it.
std::optional<int> SchedulingPolicyOfThread(const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        const int policy = sched_getscheduler(tid.toInt());
        if (policy >= 0)
            return policy;
    }
    return std::nullopt;
}

} // namespace

// An idle scheduling class would let any busy process starve the receive thread and make replies
// late; it runs like the GUI thread it serves.
TEST_F(LinkTest, ReceiveThreadRunsAtTheGuiThreadsPriority)
{
    ASSERT_TRUE(OpenPort());
    std::optional<int> policy;
    ASSERT_TRUE(WaitUntil([&] {
        policy = SchedulingPolicyOfThread("TRecvThread");
        return policy.has_value();
    }));
    EXPECT_NE(*policy, SCHED_IDLE);
    EXPECT_EQ(*policy, sched_getscheduler(0));
}

namespace {

// A reply handler that waits for the device, as a sequence started from inside the handling of a
// received line would.
class WaitingTarget : public LogTarget
{
  public:
    std::optional<bool> waited;
    std::optional<bool> waitedFor;
    void AppendRecvLog(const QString& line) override
    {
        LogTarget::AppendRecvLog(line);
        if (line == QLatin1String("wait here")) {
            waited = WaitReply(5000);
            waitedFor = WaitFor([] { return true; }, 5000);
        }
    }
};

} // namespace

TEST_F(LinkTest, AWaitInsideTheHandlingOfAReceivedLineIsReportedAndReturnsAtOnce)
{
    QStringList reports;
    SetHandOverWaitReport([&](const char* message) { reports << QString::fromLatin1(message); });
    WaitingTarget waiting;
    SetReplyTarget(&waiting);
    ASSERT_TRUE(OpenPort());
    Sim().SendRaw("wait here\r\nafter\r\n");
    // Two waits of 5 s that slept would hold the next line up far longer than this.
    const bool handled = WaitUntil([&] { return waiting.lines.contains("after"); }, 3000);
    SetReplyTarget(&target);
    SetHandOverWaitReport([](const char* message) { ADD_FAILURE() << message; });
    ASSERT_TRUE(handled);
    ASSERT_TRUE(waiting.waited.has_value());
    // Each wait is reported and gives what it found at once.
    EXPECT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports.value(0).contains("received frame")) << qPrintable(reports.value(0));
    EXPECT_EQ(waiting.waitedFor, true);
}
