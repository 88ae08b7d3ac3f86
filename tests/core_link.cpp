// The link over a real pseudo-terminal with the device simulator at the other end.

#include <gtest/gtest.h>

#include <QStringList>

#include "link/DeviceModel.h"
#include "link/Link.h"
#include "link/ReplyTarget.h"
#include "link/Rs232c.h"
#include "link/SerialPort.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"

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
    for (const QString& name : {QString(), QStringLiteral("/no/such/tty"), QStringLiteral("COM12"), TempPath("plain")}) {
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
