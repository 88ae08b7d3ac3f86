// The device simulator: its line framing, its answers and faults as seen from a raw terminal opened
// on its link path, hang-up and restart, and pointing the tool's settings file at a port.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/IniFile.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimProtocol.h"
#include "support/SimHarness.h"

namespace {

// Upper bound for every wait on the simulator; waits end as soon as the awaited bytes are there.
constexpr int kWaitMs = 5000;

// Kept as an array rather than a char so that expected answers can be built by joining it with
// other arrays.
const QByteArray kAckByte(1, kAck);

// Tests that call StartSim({}) expect this line, so modelNames[2] has to stay the model that the
// default options select. The line brings its own CR LF.
QByteArray Hv55Identification()
{
    return IdentificationLine(modelNames[2]);
}

// The tool's end of the line in its simplest form: the link path opened as a raw, non-blocking fd.
class TestPort
{
  public:
    explicit TestPort(const QString& path)
    {
        // O_NONBLOCK makes a write to a full terminal return EAGAIN instead of hanging, which the
        // stalled-device test depends on. O_NOCTTY keeps the terminal from becoming the
        // controlling terminal of the test process. A failed open leaves fd_ negative, which
        // IsOpen() reports.
        fd_ = open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        // Without raw mode the terminal would echo input, turn CR into LF, hold bytes back until a
        // line ends and act on control bytes such as 0x03, so byte-for-byte comparisons would
        // fail.
        if (fd_ >= 0 && tcgetattr(fd_, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    ~TestPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // The object owns its descriptor, and a copy would close the same one twice.
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    bool Write(const QByteArray& bytes) const
    {
        // A partial write counts as a failure too, because the tests need the whole command on the
        // line.
        return write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }

    // Reads until count bytes have arrived (or the wait bound passed); returns what arrived.
    QByteArray ReadBytes(qsizetype count) const
    {
        QByteArray received;
        // The deadline is fixed once, so a trickle of bytes cannot stretch the wait beyond kWaitMs
        // in total.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (received.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            // The time left is tested before poll because a negative timeout would make poll wait
            // without limit.
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            // The read never takes more than is still wanted. Bytes beyond count stay in the
            // terminal for the next call, so a test can read one answer and then check what
            // follows it. With count 9000 the first pass asks for at most 4096 bytes.
            const ssize_t n =
                read(fd_, buffer,
                     static_cast<size_t>(std::min<qsizetype>(sizeof buffer, count - received.size())));
            // After a hang-up poll keeps reporting the descriptor as ready, so an error or end of
            // file has to leave the loop here.
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return received;
    }

  private:
    int fd_ = -1;
};

// Frames a command for a simulator that runs with CR LF as its delimiter, as the tests using the
// default options do.
QByteArray Line(const QByteArray& text)
{
    return text + "\r\n";
}

} // namespace

// ---- Line framing without a terminal ------------------------------------------------------------

struct SplitCase
{
    const char* name;
    RecvDelimCode delimiter;
    bool stxHead;
    QByteArray input;
    // The lines Feed() returns for the input, with the delimiter and an expected head taken off.
    QList<QByteArray> lines;
    std::optional<QByteArray> quietLine; // the pending line that quiet time completes
};

// Each input is fed once as a whole and once byte by byte through a second splitter. The two must
// agree, since a terminal may deliver a command in pieces of any size.
TEST(SimLineSplitter, CutsLinesByDelimiterAndHead)
{
    const QByteArray stx(1, kStx);
    const QByteArray etx(1, kEtx);
    // What an STX in mid-line does depends on the delimiter when a head is expected. With ETX, STX
    // "Tw" STX "V" ETX gives just "V", because the second STX throws the unfinished "Tw" away.
    // With no delimiter, STX "A" STX "B" gives "A" at once and leaves "B" to the quiet time. When
    // no head is expected, STX is ordinary text.
    const std::vector<SplitCase> cases = {
        {"CRLF line", kDelimCrLf, false, "V\r\n", {"V"}, std::nullopt},
        {"CRLF two lines at once", kDelimCrLf, false, "V\r\nVersion\r\n", {"V", "Version"}, std::nullopt},
        {"CRLF head is stripped", kDelimCrLf, true, stx + "Ver\r\n", {"Ver"}, std::nullopt},
        {"CRLF unexpected head is text", kDelimCrLf, false, stx + "Ver\r\n", {stx + "Ver"}, std::nullopt},
        {"no delimiter: unexpected head is text", kDelimNone, false, stx + "V", {}, stx + "V"},
        {"CRLF empty command", kDelimCrLf, false, "\r\n", {""}, std::nullopt},
        {"CRLF head-only command", kDelimCrLf, true, stx + "\r\n", {""}, std::nullopt},
        {"CRLF lone CR and LF are text", kDelimCrLf, false, "A\rB\nC\r\n", {"A\rB\nC"}, std::nullopt},
        {"CRLF unfinished line waits", kDelimCrLf, false, "Kload\r", {}, std::nullopt},
        {"CR line, LF after it starts the next", kDelimCr, false, "V\r\nVer\r", {"V", "\nVer"}, std::nullopt},
        {"LF lines", kDelimLf, false, "V\nVer\n", {"V", "Ver"}, std::nullopt},
        {"LF keeps a CR before it", kDelimLf, false, "A\r\n", {"A\r"}, std::nullopt},
        {"STX and ETX", kDelimEtx, true, stx + "V" + etx, {"V"}, std::nullopt},
        {"ETX keeps CR LF as text", kDelimEtx, false, "V\r\n" + etx, {"V\r\n"}, std::nullopt},
        {"STX restarts a line when expected",
         kDelimEtx,
         true,
         stx + "Tw" + stx + "V" + etx,
         {"V"},
         std::nullopt},
        {"STX inside a line is text otherwise",
         kDelimEtx,
         false,
         stx + "A" + stx + "B" + etx,
         {stx + "A" + stx + "B"},
         std::nullopt},
        {"no delimiter: quiet time ends the line", kDelimNone, false, "Ver\r\n", {}, QByteArray("Ver\r\n")},
        {"no delimiter: STX ends the previous line",
         kDelimNone,
         true,
         stx + "A" + stx + "B",
         {"A"},
         QByteArray("B")},
        {"no delimiter: head alone is an empty command", kDelimNone, true, stx, {}, QByteArray()},
        {"no delimiter: nothing received, nothing pending", kDelimNone, false, "", {}, std::nullopt},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLineSplitter whole(c.delimiter, c.stxHead);
        EXPECT_EQ(whole.Feed(c.input), c.lines);
        // An empty array and nullopt mean different things here: a lone expected head is an empty
        // command, while no input at all is no command. With a delimiter set, quiet time completes
        // nothing, so "Kload" CR gives nullopt.
        EXPECT_EQ(whole.TakeQuietLine(), c.quietLine);
        // The two conditions are tested together because an unfinished line that waits for its
        // delimiter may stay pending. Where quiet time ends lines, TakeQuietLine() must have left
        // nothing behind.
        EXPECT_FALSE(whole.EndsOnQuiet() && whole.HasPending());

        // Bytes arriving one at a time give the same lines.
        SimLineSplitter bytewise(c.delimiter, c.stxHead);
        QList<QByteArray> lines;
        // This splits the CR LF pair across two calls, so the splitter has to remember a CR
        // between them.
        for (char byte : c.input)
            lines += bytewise.Feed(QByteArray(1, byte));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(SimLineSplitter, OverlongLineEndsAtTheCap)
{
    // The line is cut when it reaches kMaxLineBytes, without waiting for a delimiter, and the five
    // bytes beyond the cap start the next line, which the CR LF then ends. No byte is lost.
    SimLineSplitter splitter(kDelimCrLf, false);
    const QList<QByteArray> lines =
        splitter.Feed(QByteArray(SimLineSplitter::kMaxLineBytes + 5, 'A') + "\r\n");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray(SimLineSplitter::kMaxLineBytes, 'A'));
    EXPECT_EQ(lines[1], "AAAAA");
    EXPECT_FALSE(splitter.HasPending());
}

TEST(SimProtocol, DelimiterWords)
{
    // The words match exactly, including case, and anything else gives nullopt instead of falling
    // back to a default.
    const std::vector<std::pair<QByteArray, std::optional<RecvDelimCode>>> cases = {
        {"CRLF", kDelimCrLf}, {"CR", kDelimCr},       {"LF", kDelimLf},   {"ETX", kDelimEtx},
        {"NONE", kDelimNone}, {"crlf", std::nullopt}, {"", std::nullopt}, {"CR LF", std::nullopt},
    };
    for (const auto& [word, code] : cases) {
        SCOPED_TRACE(word.constData());
        EXPECT_EQ(ParseSimDelimiter(word), code);
    }
}

TEST(SimProtocol, IdentificationRequests)
{
    for (const QByteArray& command : {QByteArray("V"), QByteArray("Ver"), QByteArray("Version")})
        EXPECT_TRUE(IsIdentificationRequest(command)) << command.constData();
    // The whole command has to match: a trailing space, lower case or an added parameter makes it
    // an ordinary command.
    for (const QByteArray& command :
         {QByteArray(""), QByteArray("v"), QByteArray("Ver "), QByteArray("Version:F"), QByteArray("VV")})
        EXPECT_FALSE(IsIdentificationRequest(command)) << command.constData();
    EXPECT_EQ(IdentificationLine(modelNames[1]), "V-QX-PLNW Ver.1.00\r\n");
}

// ---- Answers and faults over a pseudo-terminal ------------------------------------------------------

class SimulatorTest : public SimFixture
{
};

TEST_F(SimulatorTest, AnswersIdentificationForEachModel)
{
    for (const QByteArray& model : {modelNames[2], modelNames[1]}) {
        // The options are built anew for each model and the simulator is started again on the same
        // link path.
        DeviceSimulator::Options options;
        options.model = model;
        ASSERT_TRUE(StartSim(options));
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen()) << qPrintable(SimLink());
        for (const QByteArray command : {"V", "Ver", "Version"}) {
            SCOPED_TRACE((model + " " + command).constData());
            ASSERT_TRUE(port.Write(Line(command)));
            // The ACK comes before the identification. The length of the expected answer also
            // tells ReadBytes() when to stop, so a correct answer costs no waiting time.
            const QByteArray expected = kAckByte + model + " Ver.1.00\r\n";
            EXPECT_EQ(port.ReadBytes(expected.size()), expected);
        }
        // The second model must show three lines as well, not six, so a new start begins with an
        // empty record.
        EXPECT_EQ(Sim().ReceivedLines(), (QList<QByteArray>{"V", "Ver", "Version"}));
    }
}

struct FramingCase
{
    const char* name;
    QByteArray delimiter;
    bool stxHead;
    // The raw bytes on the wire, with head and delimiter already in place, so they are written
    // without Line().
    QByteArray sent;
    QByteArray line;
    QByteArray answer;
};

TEST_F(SimulatorTest, ReceivesEachFraming)
{
    const QByteArray stx(1, kStx);
    // The last two cases carry no text between head and delimiter. They still count as a command,
    // recorded as an empty line and answered with the ACK alone.
    const std::vector<FramingCase> cases = {
        {"CRLF", "CRLF", false, "V\r\n", "V", kAckByte + Hv55Identification()},
        {"STX and CRLF", "CRLF", true, stx + "Ver\r\n", "Ver", kAckByte + Hv55Identification()},
        {"CR", "CR", false, "V\r", "V", kAckByte + Hv55Identification()},
        {"LF", "LF", false, "Version\n", "Version", kAckByte + Hv55Identification()},
        {"STX and ETX", "ETX", true, stx + "V" + QByteArray(1, kEtx), "V", kAckByte + Hv55Identification()},
        {"no delimiter", "NONE", false, "V", "V", kAckByte + Hv55Identification()},
        {"STX, no delimiter", "NONE", true, stx + "V", "V", kAckByte + Hv55Identification()},
        {"empty command", "CRLF", false, "\r\n", "", kAckByte},
        {"head-only command", "ETX", true, stx + QByteArray(1, kEtx), "", kAckByte},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSimulator::Options options;
        options.recvDelimiter = c.delimiter;
        options.stxHead = c.stxHead;
        ASSERT_TRUE(StartSim(options));
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Write(c.sent));
        EXPECT_EQ(port.ReadBytes(c.answer.size()), c.answer);
        // The answer is read first, and the check relies on a line being recorded before its
        // answer goes out.
        EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{c.line});
    }
}

// What the tool put on the wire, byte for byte: the head and the delimiter are recorded even where
// the line splitter takes them off, an unexpected head shows in the line, and an unfinished line
// shows too.
TEST_F(SimulatorTest, RecordsEveryByteAsItArrived)
{
    const QByteArray stx(1, kStx);
    const QByteArray etx(1, kEtx);
    struct Case
    {
        const char* name;
        QByteArray delimiter;
        bool stxHead;
        bool silent;
        QByteArray sent;
        // Only completed lines belong here; the unfinished "Kdata:0" gives seven recorded bytes
        // and no line.
        QList<QByteArray> lines;
    };
    const std::vector<Case> cases = {
        {"plain CRLF", "CRLF", false, false, "V\r\n", {"V"}},
        {"STX and ETX", "ETX", true, false, stx + "V" + etx, {"V"}},
        {"head the device does not expect", "CRLF", false, false, stx + "V\r\n", {stx + "V"}},
        {"unfinished line", "CRLF", false, false, "Kdata:0", {}},
        {"silent device still records", "CR", false, true, "A\rB\r", {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSimulator::Options options;
        options.recvDelimiter = c.delimiter;
        options.stxHead = c.stxHead;
        ASSERT_TRUE(StartSim(options));
        Sim().SetSilent(c.silent);
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Write(c.sent));
        // The silent and unfinished cases bring no answer to wait for, so the test waits on the
        // simulator's own record before comparing.
        ASSERT_TRUE(Sim().WaitForBytes(c.sent.size(), kWaitMs));
        EXPECT_EQ(Sim().ReceivedBytes(), c.sent);
        // Lines get their own wait, since having the bytes recorded does not show that they have
        // been cut into lines yet.
        ASSERT_TRUE(Sim().WaitForLines(c.lines.size(), kWaitMs));
        EXPECT_EQ(Sim().ReceivedLines(), c.lines);
        Sim().ClearReceived();
        EXPECT_TRUE(Sim().ReceivedBytes().isEmpty());
        EXPECT_TRUE(Sim().ReceivedLines().isEmpty());
    }
}

TEST_F(SimulatorTest, StalledDeviceLetsWritesPileUpUntilItReadsAgain)
{
    TestPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());
    Sim().SetStalled(true);
    // Non-blocking writes until the terminal takes no more: the device is not reading.
    QByteArray written;
    const QByteArray chunk(1024, 'x');
    // The loop is bounded at 1024 chunks of 1024 bytes, 1 MiB in all, so the test ends even if the
    // writes never stall.
    for (int i = 0; i < 1024; ++i) {
        const ssize_t n = write(port.Fd(), chunk.constData(), static_cast<size_t>(chunk.size()));
        if (n <= 0) {
            // EAGAIN shows that the terminal is full; any other error would mean the line is
            // broken and not merely stalled.
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        // The last write before the stall may be partial, so only the n bytes actually taken are
        // noted for the later comparison.
        written.append(chunk.constData(), n);
    }
    ASSERT_LT(written.size(), 1024 * chunk.size()) << "the writes never stalled";
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty());

    Sim().SetStalled(false);
    // Once the device reads again, the whole backlog has to arrive in order with nothing dropped.
    ASSERT_TRUE(Sim().WaitForBytes(written.size(), kWaitMs));
    EXPECT_EQ(Sim().ReceivedBytes(), written);
}

struct FaultCase
{
    const char* name;
    // Applied to the running simulator after the port is open and before the first command is
    // sent.
    std::function<void(DeviceSimulator&)> fault;
    QList<QByteArray> commands;
    QByteArray answer; // everything the commands get back
};

// Each case sends its commands under a fault, then clears the fault and sends "V": what arrives
// before the answer to "V" is exactly what the faulty device sent.
TEST_F(SimulatorTest, MisbehavesOnDemand)
{
    // Dropped ACKs are counted off one per command. With two dropped and "A", "B", "C" sent, only
    // "C" is acknowledged, so one ACK arrives. Dropping an ACK removes that byte alone: "Ver"
    // still gets its identification line.
    const std::vector<FaultCase> cases = {
        {"no fault", [](DeviceSimulator&) {}, {"A", "B"}, kAckByte + kAckByte},
        {"silent", [](DeviceSimulator& sim) { sim.SetSilent(true); }, {"A", "V"}, {}},
        {"one ACK dropped", [](DeviceSimulator& sim) { sim.DropAcks(1); }, {"A", "B"}, kAckByte},
        {"two ACKs dropped", [](DeviceSimulator& sim) { sim.DropAcks(2); }, {"A", "B", "C"}, kAckByte},
        {"dropped ACK, identification still sent",
         [](DeviceSimulator& sim) { sim.DropAcks(1); },
         {"Ver"},
         Hv55Identification()},
        {"delayed ACK keeps the order",
         [](DeviceSimulator& sim) { sim.SetAckDelayMs(30); },
         {"A", "Ver"},
         kAckByte + kAckByte + Hv55Identification()},
        {"paced output",
         [](DeviceSimulator& sim) { sim.SetPaceBaud(9600); },
         {"Version"},
         kAckByte + Hv55Identification()},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        c.fault(Sim());
        for (const QByteArray& command : c.commands)
            ASSERT_TRUE(port.Write(Line(command)));
        // The fault may be cleared only after every command has been received under it. Otherwise
        // a command still on its way would be answered normally, and the silent case would fail at
        // random.
        ASSERT_TRUE(Sim().WaitForLines(c.commands.size(), kWaitMs));

        // Silence and delay last until they are switched off. The dropped ACKs need no reset, as
        // each case sends at least as many commands as it drops, and pacing only slows the output
        // down.
        Sim().SetSilent(false);
        Sim().SetAckDelayMs(0);
        ASSERT_TRUE(port.Write(Line("V")));
        // For the silent case c.answer is empty, so the first bytes to arrive must already be the
        // answer to "V".
        const QByteArray expected = c.answer + kAckByte + Hv55Identification();
        EXPECT_EQ(port.ReadBytes(expected.size()), expected);
        EXPECT_EQ(Sim().ReceivedLines(), c.commands + QList<QByteArray>{"V"});
    }
}

struct HeldAnswerCase
{
    const char* name;
    int paceBaud;
    DeviceSimulator::Answer first; // the answer to "A"; "B" is answered at once with the line "b"
    QByteArray expected;           // both answers as they arrive
};

// A held answer that keeps order holds the answers after it; one that does not lets them pass.
// Follow-ups go out after their own answer, on their own time: no further line is needed to send
// them, and the next line's answer does not wait for them.
TEST_F(SimulatorTest, HeldAnswersAndFollowUps)
{
    const QByteArray a = kAckByte + "a\r\n", b = kAckByte + "b\r\n";
    // In the last case "A" is held for 300 ms without keeping order, so "b" arrives first. Then
    // comes "a" with "x" right behind it, as its delay is 0, and "y" follows 200 ms later. In the
    // empty-answer case "A" brings no ACK at all, only the later "x".
    const std::vector<HeldAnswerCase> cases = {
        {"held, in order", 0, {.lines = {"a"}, .delayMs = 300}, a + b},
        {"held, later answers pass", 0, {.lines = {"a"}, .delayMs = 300, .keepsOrder = false}, b + a},
        {"held, later answers pass on a paced line",
         9600,
         {.lines = {"a"}, .delayMs = 300, .keepsOrder = false},
         b + a},
        {"follow-up in the same write", 0, {.lines = {"a"}, .followUps = {{0, "x"}}}, a + "x" + b},
        {"follow-up later", 0, {.lines = {"a"}, .followUps = {{300, "x"}}}, a + b + "x"},
        {"follow-up later on a paced line", 9600, {.lines = {"a"}, .followUps = {{300, "x"}}}, a + b + "x"},
        {"follow-up of an empty answer", 0, {.ack = false, .followUps = {{300, "x"}}}, b + "x"},
        {"follow-up of a held answer",
         0,
         {.lines = {"a"}, .delayMs = 300, .keepsOrder = false, .followUps = {{0, "x"}, {200, "y"}}},
         b + a + "x" + "y"},
    };
    for (const HeldAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSim({}));
        Sim().SetPaceBaud(c.paceBaud);
        // The case is captured by value, so the responder does not depend on how long the loop's
        // reference lives.
        Sim().SetResponder([c](const QByteArray& line) {
            if (line == "A")
                return c.first;
            // Lines other than "A" and "B" get a default answer. The "V" sent at the end still
            // brings the ACK and the identification, so a responder does not replace that reply.
            DeviceSimulator::Answer answer;
            if (line == "B")
                answer.lines = {"b"};
            return answer;
        });
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        // Both commands go out in one write, so that "B" is there while the answer to "A" is still
        // held.
        ASSERT_TRUE(port.Write(Line("A") + Line("B")));
        EXPECT_EQ(port.ReadBytes(c.expected.size()), c.expected);
        EXPECT_EQ(Sim().PendingOutputBytes(), 0);
        // Nothing else was on its way.
        ASSERT_TRUE(port.Write(Line("V")));
        const QByteArray identification = kAckByte + Hv55Identification();
        // A stray or repeated byte from the earlier answers would come first and shift this
        // comparison.
        EXPECT_EQ(port.ReadBytes(identification.size()), identification);
    }
}

TEST_F(SimulatorTest, SendsRawGarbageAndOverlongBytes)
{
    TestPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());

    // The length is given explicitly because the data starts with a zero byte, at which the
    // constructor would otherwise stop and give an empty array.
    const QByteArray raw("\x00\x02OK\x03\xff\r\n", 8);
    Sim().SendRaw(raw);
    EXPECT_EQ(port.ReadBytes(raw.size()), raw);

    Sim().SendOverlong(9000);
    // 9000 bytes exceed the 4096-byte buffer, so this also runs ReadBytes() through several
    // passes.
    const QByteArray overlong = port.ReadBytes(9000);
    EXPECT_EQ(overlong.size(), 9000);
    // An overlong run must hold none of these five bytes, so that nothing in it looks like the end
    // of a line or an ACK.
    const QByteArray terminators = QByteArray("\r\n.") + kEtx + kAck;
    EXPECT_TRUE(
        std::none_of(overlong.begin(), overlong.end(), [&](char c) { return terminators.contains(c); }));

    Sim().SendGarbage(300);
    const QByteArray garbage = port.ReadBytes(300);
    EXPECT_EQ(garbage.size(), 300);
    // The cast matters where char is signed: a byte such as 0xff would be negative there and
    // wrongly count as a control byte.
    EXPECT_TRUE(
        std::any_of(garbage.begin(), garbage.end(), [](char c) { return static_cast<uchar>(c) < 0x20; }));
    EXPECT_TRUE(
        std::any_of(garbage.begin(), garbage.end(), [](char c) { return static_cast<uchar>(c) >= 0x80; }));
}

TEST_F(SimulatorTest, CommandHandlerAddsReplyLinesAfterTheAck)
{
    // The handler returns bare lines; the simulator adds CR LF to each and sends them after the
    // ACK. An empty list leaves the ACK alone.
    Sim().SetCommandHandler([](const QByteArray& line) {
        return line == "Kload" ? QList<QByteArray>{"Kdata:01=001", "Kload:End"} : QList<QByteArray>{};
    });
    // Guards the list that the observer fills from the simulator's side while the test body reads
    // it at the end.
    std::mutex seenMutex;
    QList<QByteArray> seen;
    Sim().SetLineObserver([&](const QByteArray& line) {
        std::lock_guard lock(seenMutex);
        seen.append(line);
    });
    TestPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());

    ASSERT_TRUE(port.Write(Line("Kload")));
    const QByteArray expected = kAckByte + "Kdata:01=001\r\nKload:End\r\n";
    EXPECT_EQ(port.ReadBytes(expected.size()), expected);

    // A silent device neither acknowledges nor runs the handler, but the observer still sees the line.
    Sim().SetSilent(true);
    ASSERT_TRUE(port.Write(Line("Kload")));
    // The count includes the first "Kload". Waiting for the second one before ending the silence
    // makes sure it is handled as a silent command.
    ASSERT_TRUE(Sim().WaitForLines(2, kWaitMs));
    Sim().SetSilent(false);
    ASSERT_TRUE(port.Write(Line("Ksave")));
    EXPECT_EQ(port.ReadBytes(1), kAckByte);
    // The lock below is taken only after this wait; holding it earlier would block the observer
    // while lines are still arriving.
    ASSERT_TRUE(Sim().WaitForLines(3, kWaitMs));
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (QList<QByteArray>{"Kload", "Kload", "Ksave"}));
}

TEST_F(SimulatorTest, HangUpIsSeenAndRestartComesBackOnTheSameLink)
{
    {
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        Sim().HangUp();
        EXPECT_FALSE(Sim().IsRunning());

        pollfd pfd{port.Fd(), POLLIN, 0};
        // POLLHUP is reported even though only POLLIN was asked for, so this wakes up without any
        // data.
        ASSERT_EQ(poll(&pfd, 1, kWaitMs), 1);
        EXPECT_TRUE(pfd.revents & POLLHUP);
        // Cleared first so that the EIO below can only come from this write.
        errno = 0;
        EXPECT_EQ(write(port.Fd(), "V\r\n", 3), -1);
        EXPECT_EQ(errno, EIO);
        // The link now names a device that is gone, like the path of an unplugged adapter.
        EXPECT_TRUE(QFileInfo(SimLink()).isSymLink());
        // exists() follows the link while isSymLink() looks at the link itself; together they show
        // a link whose target is gone.
        EXPECT_FALSE(QFileInfo::exists(SimLink()));
        EXPECT_FALSE(TestPort(SimLink()).IsOpen());
    }

    ASSERT_TRUE(Sim().Restart()) << qPrintable(Sim().ErrorString());
    // A restart may be given a different pseudo-terminal, so the link has to be pointed at the new
    // one for the tool to find it under the old path.
    EXPECT_EQ(QFileInfo(SimLink()).symLinkTarget(), Sim().SlavePath());
    TestPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Write(Line("V")));
    const QByteArray expected = kAckByte + Hv55Identification();
    EXPECT_EQ(port.ReadBytes(expected.size()), expected);
}

TEST_F(SimulatorTest, ToolClosingItsPortDoesNotDisturbTheSimulator)
{
    // The port closes at the end of each round. On Linux the other side of a pseudo-terminal then
    // gets read errors until someone opens it again, and the second round shows that the simulator
    // lives through that.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TestPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Write(Line("V")));
        const QByteArray expected = kAckByte + Hv55Identification();
        EXPECT_EQ(port.ReadBytes(expected.size()), expected);
    }
    EXPECT_TRUE(Sim().IsRunning());
}

TEST_F(SimulatorTest, StopRemovesTheLinkAndStartReplacesAStaleOne)
{
    Sim().Stop();
    // isSymLink() is used because exists() would also be false for a link left dangling.
    EXPECT_FALSE(QFileInfo(SimLink()).isSymLink());

    // This leaves a dangling link at the path, as a simulator that ended without Stop() would, and
    // the next start has to replace it.
    ASSERT_TRUE(QFile::link(TempPath("gone"), SimLink()));
    ASSERT_TRUE(StartSim({}));
    EXPECT_EQ(QFileInfo(SimLink()).symLinkTarget(), Sim().SlavePath());
    EXPECT_TRUE(TestPort(SimLink()).IsOpen());
}

// ---- Start failures -----------------------------------------------------------------------------

TEST(DeviceSimulator, StartFailsWithAClearMessage)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString occupied = tmp.filePath("occupied");
    {
        QFile file(occupied);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    struct Case
    {
        const char* name;
        QByteArray model;
        QByteArray delimiter;
        QString link;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown model", "V-QX-XX", "CRLF", tmp.filePath("a"), "Unknown model \"V-QX-XX\""},
        {"unknown delimiter", modelNames[2], "crlf", tmp.filePath("a"), "Unknown delimiter \"crlf\""},
        {"no link path", modelNames[2], "CRLF", QString(), "No link path"},
        {"link path is a file", modelNames[2], "CRLF", occupied, "is not a link"},
        {"link folder missing", modelNames[2], "CRLF", tmp.filePath("missing/dev-sim"),
         "Cannot create the link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options take the link before the delimiter, unlike the order of the fields in Case.
        DeviceSimulator sim({c.model, c.link, c.delimiter, false, 0});
        EXPECT_FALSE(sim.Start());
        EXPECT_FALSE(sim.IsRunning());
        // Only a part of the message is compared, as some messages carry a path that differs on
        // every run.
        EXPECT_TRUE(sim.ErrorString().contains(QLatin1String(c.message))) << qPrintable(sim.ErrorString());
    }
    QFile file(occupied);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
    // QDir::System makes the listing include dangling links, so a link left behind by a failed
    // start would show up here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"occupied"});
}

// ---- The tool's settings file ---------------------------------------------------------------------

TEST(DeviceSimulator, WriteToolPortNameChangesOnlyThePortName)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString ini = tmp.filePath("vqx-tool.ini");
    // The comment, the empty line, the CR LF endings and the other section are there to show that
    // they survive the rewrite unchanged.
    const QByteArray before = "; kept comment\r\n"
                              "[COMPORT]\r\n"
                              "PortName=COM3\r\n"
                              "BaudRate=115200\r\n"
                              "\r\n"
                              "[FILE]\r\n"
                              "CsvFile_=Dat/a.Csv\r\n";
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    QString error;
    ASSERT_TRUE(WriteToolPortName(ini, "/tmp/x/dev-sim", &error)) << qPrintable(error);
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray after = before;
    // The expected file is the original with this one value replaced, so any reordering or
    // reformatting would fail the comparison.
    after.replace("PortName=COM3", "PortName=/tmp/x/dev-sim");
    EXPECT_EQ(file.readAll(), after);
}

TEST(DeviceSimulator, WriteToolPortNameCreatesOrFails)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString fresh = tmp.filePath("fresh.ini");
    QString error;
    ASSERT_TRUE(WriteToolPortName(fresh, "/dev/pts/7", &error)) << qPrintable(error);
    // The fallback "COM1" differs from the written value, so a missing key cannot pass for a
    // success.
    EXPECT_EQ(IniFile(fresh).ReadString("COMPORT", "PortName", "COM1"), "/dev/pts/7");

    // A missing file is created but a missing folder is not: the call returns false and fills in
    // the error text.
    EXPECT_FALSE(WriteToolPortName(tmp.filePath("missing/tool.ini"), "COM2", &error));
    EXPECT_FALSE(error.isEmpty());
}
