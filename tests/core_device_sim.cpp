// The simulated device's own protocol: what it stores, what it answers to each command, its faults,
// and the same answers over a pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "sim/SimProtocol.h"
#include "support/SimHarness.h"

namespace {

// Eight unused slots of eleven characters each, the only slot count a row is accepted with. A
// device reports this for each key that has not been given a row, so most expected tables below
// are built from it.
const QByteArray kEmptySlots = QByteArray(",---(--:--)").repeated(8);

// Pads the key to two decimal digits and appends the steps untouched, so steps must bring their
// own leading comma: Row(5, ",bad") gives "Kdata:05,bad". The key is not checked, which lets the
// tests build rows for keys 0 and 71 that the device has to refuse.
QByteArray Row(int key, const QByteArray& steps)
{
    return QString::asprintf("Kdata:%02d", key).toLatin1() + steps;
}

// One line sent to a fresh device and what has to come back. A refused line is one with ack false
// and no lines: the device stays silent and sends no error text.
struct AnswerCase
{
    const char* name;
    QByteArray line;
    bool ack;
    QList<QByteArray> lines;
};

} // namespace

TEST(SimDevice, AnswersEachCommand)
{
    // One used slot plus seven empty ones make up the eight a row needs; the case with seven slots
    // shows that a shorter row is refused.
    const QByteArray row5 = Row(5, ",003(02:10)" + QByteArray(",---(--:--)").repeated(7));
    const std::vector<AnswerCase> cases = {
        {"setup", "Setup:KYSET", true, {}},
        {"key row", row5, true, {}},
        {"key row with eight steps", Row(70, QByteArray(",200(99:99)").repeated(8)), true, {}},
        {"key row with a slot of the wrong form",
         Row(6, ",03(02:10)" + QByteArray(",---(--:--)").repeated(7)),
         false,
         {}},
        {"key row with seven slots", Row(6, QByteArray(",---(--:--)").repeated(7)), false, {}},
        {"key row for key 71", Row(71, kEmptySlots), false, {}},
        {"key row for key 00", Row(0, kEmptySlots), false, {}},
        {"Ksave", "Ksave", true, {}},
        {"field Twc", "Twc:038", true, {}},
        {"field Twb", "Twb:005", true, {}},
        {"field Twr wide", "Twr:12345", true, {}},
        {"pair", "Twp:0:00560,001690", true, {}},
        {"pair F", "Twp:F:00001,000002", true, {}},
        {"pair with a blank separator", "Twp:0:00560 001690", false, {}},
        {"digits", "Twd:010111", true, {}},
        {"no digits", "Twd:", true, {}},
        {"odd digit count", "Twd:011", false, {}},
        {"lower-case digits", "Twd:ab", false, {}},
        {"short Twc", "Twc:38", false, {}},
        {"store", "Tws:001", true, {}},
        {"store 201", "Tws:201", false, {}},
        {"entry fire", "Twf:200", true, {}},
        {"step fire", "Twt:012,005", true, {}},
        {"step fire entry 0", "Twt:000,005", false, {}},
        {"other command", "Version:F", true, {}},
        {"empty probe", "", true, {}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case keeps rows and fields sent by one case from influencing the
        // answer to the next.
        SimDevice device;
        const DeviceSimulator::Answer answer = device.Answer(c.line);
        EXPECT_EQ(answer.ack, c.ack);
        EXPECT_EQ(answer.lines, c.lines);
        // Hanging up and delaying come from faults, and none is set here, so both must stay at
        // rest for accepted and refused lines alike.
        EXPECT_FALSE(answer.hangUp);
        EXPECT_EQ(answer.delayMs, 0);
    }
}

// The device keeps two tables: a row goes into the working one at once, and "Ksave" carries it to
// the saved one, which is what KeyRow and "Kload" show.
TEST(SimDevice, StoresKeyRowsAndAnswersKload)
{
    SimDevice device;
    const QByteArray row5 = Row(5, ",003(02:10)" + QByteArray(",---(--:--)").repeated(7));
    const QByteArray row70 = Row(70, QByteArray(",200(99:99)").repeated(8));
    device.Answer(row5);
    device.Answer(row70);
    // A malformed row must leave the working row as it was. Key 6 has not been written before, so
    // it still has to read as empty below.
    device.Answer(Row(6, ",bad"));
    EXPECT_EQ(device.WorkingKeyRow(5), row5);
    EXPECT_EQ(device.WorkingKeyRow(6), Row(6, kEmptySlots));
    EXPECT_EQ(device.KeyRow(5), Row(5, kEmptySlots)) << "not saved before \"Ksave\"";
    EXPECT_TRUE(device.Answer("Ksave").ack);
    EXPECT_EQ(device.KeyRow(5), row5);
    // Extra lines go between key 70 and the closing line, so the answer has 70 rows, this one and
    // "Kload:End": 72 lines.
    device.SetExtraKloadLines({"Kdata:71,garbage"});

    const DeviceSimulator::Answer answer = device.Answer("Kload");
    EXPECT_FALSE(answer.ack);
    ASSERT_EQ(answer.lines.size(), 72);
    // Keys count from 1 and the list from 0, so key 5 is found at index 4. Rows 5 and 70 were both
    // sent before the one "Ksave", which saved them together.
    for (int key = 1; key <= 70; ++key) {
        const QByteArray expected = key == 5 ? row5 : key == 70 ? row70 : Row(key, kEmptySlots);
        EXPECT_EQ(answer.lines[key - 1], expected) << key;
    }
    EXPECT_EQ(answer.lines[70], "Kdata:71,garbage");
    EXPECT_EQ(answer.lines[71], "Kload:End");

    // SetKeyRow fills the saved and the working table in one step, without "Ksave". A row of the
    // wrong form returns false and leaves the row set just before in both.
    EXPECT_TRUE(device.SetKeyRow(Row(1, QByteArray(",001(03:01)").repeated(8))));
    EXPECT_FALSE(device.SetKeyRow("Kdata:01,short"));
    EXPECT_EQ(device.KeyRow(1), Row(1, QByteArray(",001(03:01)").repeated(8)));
    EXPECT_EQ(device.WorkingKeyRow(1), Row(1, QByteArray(",001(03:01)").repeated(8)));
}

TEST(SimDevice, StoresEntriesAndRecordsFiring)
{
    SimDevice device;
    // The field lines collect in the device until "Tws:" stores them under an entry number. This
    // set has six lines, one more than the second, so leftovers would show.
    const QList<QByteArray> first = {
        "Twc:038", "Twb:005", "Twr:002", "Twp:0:00560,001690", "Twp:1:00000,000000", "Twd:010111"};
    for (const QByteArray& line : first)
        device.Answer(line);
    device.Answer("Tws:001");
    // A new set starts at "Twc:"; an entry stored again keeps only the newest set.
    const QList<QByteArray> second = {"Twc:001", "Twb:000", "Twr:000", "Twp:0:00000,000000", "Twd:"};
    for (const QByteArray& line : second)
        device.Answer(line);
    device.Answer("Tws:200");
    for (const QByteArray& line : second)
        device.Answer(line);
    device.Answer("Tws:001");
    // Entry 1 was first stored with six lines and then with five. Equality with the five means
    // that nothing of the old set, such as its "Twp:1:" line, has survived.
    EXPECT_EQ(device.Entry(1), second);
    EXPECT_EQ(device.Entry(200), second);
    // An entry that was not stored and entry 0, which is outside the range, both give no value
    // instead of an empty list.
    EXPECT_EQ(device.Entry(2), std::nullopt);
    EXPECT_EQ(device.Entry(0), std::nullopt);

    device.Answer("Twf:017");
    device.Answer("Twt:012,005");
    // A step fire without its step number is malformed, so it must be missing from the record,
    // which holds the two good lines in the order they came.
    device.Answer("Twt:012");
    EXPECT_EQ(device.Fired(), (QList<QByteArray>{"Twf:017", "Twt:012,005"}));
}

TEST(SimDevice, KsaveAnsweredByALineWhenAsked)
{
    // In this form the returned line is the acknowledgement itself, so the ack flag has to be
    // false although the save was accepted.
    SimDevice device({.ksaveAnswer = SimDevice::KsaveAnswer::Line});
    const DeviceSimulator::Answer answer = device.Answer("Ksave");
    EXPECT_FALSE(answer.ack);
    EXPECT_EQ(answer.lines, QList<QByteArray>{"Ksave"});
}

TEST(SimDevice, FaultsFireOnceOnTheirLine)
{
    const QByteArray row5 = Row(5, QByteArray(",001(01:01)").repeated(8));
    SimDevice device;
    // A fault has a kind, the text of the line it waits for, and a number that Delay uses as
    // milliseconds. All four are set up together and wait independently until their own line
    // comes.
    device.AddFault({SimFault::Kind::DropAck, "Kdata:05", 0});
    device.AddFault({SimFault::Kind::Delay, "Kdata:06", 1500});
    device.AddFault({SimFault::Kind::Silent, "Kload", 0});
    device.AddFault({SimFault::Kind::HangUp, "Tws:", 0});

    // Row 4 matches none of the faults, so it is acknowledged and uses none of them up.
    EXPECT_TRUE(device.Answer(Row(4, kEmptySlots)).ack);
    const DeviceSimulator::Answer dropped = device.Answer(row5);
    EXPECT_FALSE(dropped.ack);
    EXPECT_EQ(device.WorkingKeyRow(5), row5) << "a row whose ACK is lost is still taken";
    EXPECT_TRUE(device.Answer(row5).ack) << "each fault fires once";

    const DeviceSimulator::Answer delayed = device.Answer(Row(6, kEmptySlots));
    EXPECT_TRUE(delayed.ack);
    EXPECT_EQ(delayed.delayMs, 1500);

    const DeviceSimulator::Answer silent = device.Answer("Kload");
    EXPECT_FALSE(silent.ack);
    EXPECT_TRUE(silent.lines.isEmpty());
    // The silent fault is spent, so the second "Kload" gets the full answer: 70 rows and the
    // closing line make 71.
    EXPECT_EQ(device.Answer("Kload").lines.size(), 71);

    // Opens a set so that "Tws:001" would have something to store. Entry 1 staying without a value
    // is then due to the hang-up.
    device.Answer("Twc:001");
    const DeviceSimulator::Answer hungUp = device.Answer("Tws:001");
    EXPECT_TRUE(hungUp.hangUp);
    EXPECT_EQ(device.Entry(1), std::nullopt) << "the line that hangs up is not taken";

    // Every form of the answer to "Ksave" is its acknowledgement, and all of it is left out; the save
    // itself is done.
    using Form = SimDevice::KsaveAnswer;
    for (const Form form : {Form::Line, Form::LineWithAck, Form::AckThenLine}) {
        SCOPED_TRACE(static_cast<int>(form));
        // Each form starts with an empty table, so row 5 in the saved table at the end can only
        // come from the unanswered "Ksave".
        SimDevice answering({.ksaveAnswer = form});
        answering.AddFault({SimFault::Kind::DropAck, "Ksave", 0});
        ASSERT_TRUE(answering.Answer(row5).ack);
        const DeviceSimulator::Answer unanswered = answering.Answer("Ksave");
        EXPECT_FALSE(unanswered.ack);
        EXPECT_TRUE(unanswered.lines.isEmpty());
        // An answer can reach the peer as an ack, as lines, as raw bytes or as later follow-ups.
        // All of them are checked, since AckThenLine would otherwise still deliver its line
        // afterwards.
        EXPECT_TRUE(unanswered.raw.isEmpty());
        EXPECT_TRUE(unanswered.followUps.isEmpty());
        EXPECT_EQ(answering.KeyRow(5), row5);
    }
}

TEST(SimDevice, LosesAReplyLineOnItsWay)
{
    SimDevice device;
    // LoseLine is matched against the lines the device sends, unlike the faults above, which are
    // matched against the lines it receives. The row for key 8 therefore passes and leaves the
    // fault waiting.
    device.AddFault({SimFault::Kind::LoseLine, "Kdata:08", 0});
    EXPECT_TRUE(device.Answer(Row(8, kEmptySlots)).ack) << "a received line is not what it matches";

    const DeviceSimulator::Answer lost = device.Answer("Kload");
    // One of the usual 71 lines is gone. Up to key 7 the index is still key - 1, but from there on
    // the rows move up, so index 7 holds key 9.
    ASSERT_EQ(lost.lines.size(), 70);
    EXPECT_EQ(lost.lines[6], Row(7, kEmptySlots));
    EXPECT_EQ(lost.lines[7], Row(9, kEmptySlots)) << "key 8's line is left out";
    EXPECT_EQ(device.KeyRow(8), Row(8, kEmptySlots)) << "the stored key table is untouched";
    EXPECT_EQ(device.Answer("Kload").lines.size(), 71) << "each fault fires once";
}

TEST(SimDevice, RefusedLinesAreNotTakenAndAnsweredByTheirFault)
{
    const QByteArray row5 = Row(5, QByteArray(",001(01:01)").repeated(8));
    const QByteArray garbage = SimGarbage();
    // Garbage must not look like an answer: with no acknowledgement, full stop or line ending in
    // it, a reader cannot take part of it for a reply.
    EXPECT_EQ(garbage.size(), 254);
    EXPECT_FALSE(garbage.contains(kAck));
    EXPECT_FALSE(garbage.contains('.'));
    EXPECT_FALSE(garbage.contains("\r\n"));
    const QByteArray overlong = SimOverlongFrame();
    EXPECT_EQ(overlong.size(), kSimOverlongBytes);
    // The overlong frame is held to more than garbage is: even a single carriage return or line
    // feed is excluded, so no reader finds a line ending in it.
    for (char c : {kAck, '.', '\r', '\n', '\x03'})
        EXPECT_FALSE(overlong.contains(c));

    using Kind = SimFault::Kind;
    // The bytes each kind sends back in place of an answer. Silent and Stall send none, so here
    // they look the same; they differ only over the port, where a stall also stops the reading.
    const struct
    {
        Kind kind;
        QByteArray raw;
    } cases[] = {
        {Kind::Silent, {}},
        {Kind::Garbage, garbage},
        {Kind::Overlong, overlong},
        {Kind::Error, "error\r\n"},
        {Kind::Stall, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SimDevice device;
        // A fault is used up by the first line it matches, so the row and the "Ver" command each
        // need their own.
        device.AddFault({c.kind, "Kdata:05", 0});
        device.AddFault({c.kind, "Ver", 0});
        const DeviceSimulator::Answer refused = device.Answer(row5);
        EXPECT_FALSE(refused.ack);
        EXPECT_TRUE(refused.lines.isEmpty());
        EXPECT_EQ(refused.raw, c.raw);
        EXPECT_FALSE(refused.hangUp);
        EXPECT_EQ(device.WorkingKeyRow(5), Row(5, kEmptySlots)) << "a refused row is not taken";
        // A refused line is not counted as taken, even though the device was handed it and may
        // have sent bytes back.
        EXPECT_EQ(device.LinesTaken(), 0);
        EXPECT_FALSE(device.Answer("Ver").identify) << "no identification either";
        // This holds for Stall as well: a device called directly goes on answering, because the
        // halt in reading belongs to the simulator around it.
        EXPECT_TRUE(device.Answer(row5).ack) << "each fault fires once";
    }
}

TEST(SimLoader, HexLineFaultsFromTextAndInTheTransfer)
{
    // The three accepted texts fill one set of options together. Lines count from 1, so "stall:0"
    // is refused, and the 5 parsed before it stays in place.
    SimLoader::Options parsed;
    EXPECT_TRUE(ParseSimLoaderFault("garbage:3", parsed));
    EXPECT_TRUE(ParseSimLoaderFault("overlong:4", parsed));
    EXPECT_TRUE(ParseSimLoaderFault("stall:5", parsed));
    EXPECT_FALSE(ParseSimLoaderFault("stall:0", parsed));
    EXPECT_EQ(parsed.garbageAtLine, 3);
    EXPECT_EQ(parsed.overlongAtLine, 4);
    EXPECT_EQ(parsed.stallAtLine, 5);

    SimLoader::Options options;
    options.garbageAtLine = 1;
    options.overlongAtLine = 2;
    options.stallAtLine = 4;
    SimLoader loader(options);
    // Takes the loader through its opening commands in order, up to the point where it accepts hex
    // records.
    for (const char* command : {"DNL:0011", "Reset", "ErasePage:001", "Download Ready ?", "AckLno:002"})
        loader.Answer(command);
    // Intel HEX records of one data byte, at addresses 0 to 3. The last byte brings the sum to a
    // multiple of 256: 01 + 00 + 00 + 00 + 55 is 56 in hexadecimal, and AA completes it to 100.
    const QList<QByteArray> records = {":0100000055AA", ":0100010055A9", ":0100020055A8", ":0100030055A7"};
    EXPECT_EQ(loader.Answer(records[0]).raw, SimGarbage());
    EXPECT_EQ(loader.Answer(records[1]).raw, SimOverlongFrame()) << "in place of the full stop due";
    // Record 3 has no fault and no full stop due, so an empty answer is the normal one; that it
    // was taken shows in the image below.
    EXPECT_EQ(loader.Answer(records[2]).raw, QByteArray());
    const DeviceSimulator::Answer stalled = loader.Answer(records[3]);
    EXPECT_FALSE(stalled.ack);
    EXPECT_TRUE(stalled.raw.isEmpty());
    EXPECT_EQ(loader.Image(), records.mid(0, 3)) << "noise goes back, the records are taken; the stalled one not";
    // This is the end record, which would normally close the image. After the stall it is ignored
    // like any other record, so the image stays incomplete.
    EXPECT_TRUE(loader.Answer(":00000001FF").raw.isEmpty());
    EXPECT_FALSE(loader.ImageComplete()) << "after a stall nothing more is taken";
    EXPECT_TRUE(loader.InLoader());
    // value(0) gives an empty array when there are no lines, so a missing answer fails the check
    // instead of reading past the end of the list.
    EXPECT_TRUE(loader.Answer("Ver").lines.value(0).startsWith("V-QX-Loader")) << "commands still are";
}

TEST(SimDevice, FaultSpecs)
{
    using Kind = SimFault::Kind;
    // The kind ends at the first colon, and delay and double-ack then need a number up to the next
    // one. The rest is the text to match and may contain colons: "delay:1500:Kdata:05" gives 1500
    // and "Kdata:05". An empty text, a missing number, "-5", "1e3" and a capital letter in the
    // kind are all refused.
    const std::vector<std::pair<QByteArray, std::optional<SimFault>>> cases = {
        {"drop-ack:Kdata:05", SimFault{Kind::DropAck, "Kdata:05", 0}},
        {"delay:1500:Kdata:05", SimFault{Kind::Delay, "Kdata:05", 1500}},
        {"silent:Kload", SimFault{Kind::Silent, "Kload", 0}},
        {"hang-up:Kdata:35", SimFault{Kind::HangUp, "Kdata:35", 0}},
        {"garbage:Kdata:05", SimFault{Kind::Garbage, "Kdata:05", 0}},
        {"overlong:Kload", SimFault{Kind::Overlong, "Kload", 0}},
        {"error:Twc:", SimFault{Kind::Error, "Twc:", 0}},
        {"stall:Setup:RFDEV", SimFault{Kind::Stall, "Setup:RFDEV", 0}},
        {"lose-line:Kdata:08", SimFault{Kind::LoseLine, "Kdata:08", 0}},
        {"double-ack:0:Kdata:05", SimFault{Kind::DoubleAck, "Kdata:05", 0}},
        {"double-ack:300:Ksave", SimFault{Kind::DoubleAck, "Ksave", 300}},
        {"cut-line:Kdata:05", SimFault{Kind::CutLine, "Kdata:05", 0}},
        {"twice-line:Kdata:", SimFault{Kind::TwiceLine, "Kdata:", 0}},
        {"end-before:Kdata:70", SimFault{Kind::EndBefore, "Kdata:70", 0}},
        {"end-before:Kload:End", SimFault{Kind::EndBefore, "Kload:End", 0}},
        {"double-ack:Ksave", std::nullopt},
        {"double-ack:300", std::nullopt},
        {"double-ack:300:", std::nullopt},
        {"double-ack::Ksave", std::nullopt},
        {"double-ack:1e3:Ksave", std::nullopt},
        {"cut-line:", std::nullopt},
        {"twice-line", std::nullopt},
        {"end-before:", std::nullopt},
        {"Cut-line:Kdata:05", std::nullopt},
        {"lose-line:", std::nullopt},
        {"stall:", std::nullopt},
        {"drop-ack:", std::nullopt},
        {"delay:Kdata:05", std::nullopt},
        {"delay:-5:Kdata", std::nullopt},
        {"delay:100", std::nullopt},
        {"explode:Kload", std::nullopt},
        {"silent", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [spec, fault] : cases)
        EXPECT_EQ(ParseSimFault(spec), fault) << spec.constData();
}

TEST(SimDevice, NoticeLines)
{
    // The notice writes the key in two hexadecimal digits, so key 10 is "0A", while a key row
    // writes the same key as "10".
    EXPECT_EQ(SimKeyNotice(10), "Dev:KID:0A");
    EXPECT_EQ(SimKeyStepNotice(7, 3), "DID:KNO:07, R03");
}

// ---- Over a pseudo-terminal -------------------------------------------------------------------------

namespace {

// The limit for an answer that does not come. A read ends as soon as its bytes are there, so a
// passing test does not wait this long.
constexpr int kWaitMs = 5000;

// The peer's end of the pseudo-terminal, without any protocol knowledge, so the tests see the
// exact bytes. It owns its descriptor and closes it when it goes out of scope, so an object must
// not be copied.
class RawPort
{
  public:
    explicit RawPort(const QString& path)
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling one, where a hang-up
        // could signal the process. O_NONBLOCK leaves all waiting to poll, which has a time limit.
        fd_ = open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        if (fd_ >= 0 && tcgetattr(fd_, &raw) == 0) {
            // In the default line mode the terminal would hold input back until a line ends,
            // translate carriage returns and echo. A single ACK byte would then not arrive, and
            // byte counts would be wrong.
            cfmakeraw(&raw);
            tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    ~RawPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Adds the line ending itself, so callers pass the bare command. A write that takes only part
    // of the bytes counts as failed, because the device would see a broken line.
    bool Send(const QByteArray& text) const
    {
        const QByteArray bytes = text + "\r\n";
        return write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }
    // Returns at most count bytes and leaves the rest for the next call, which lets a test check
    // an answer piece by piece. On a timeout, hang-up or error it returns what has come so far,
    // and the comparison then fails with those bytes shown. A count of 0 returns at once.
    QByteArray Read(qsizetype count) const
    {
        QByteArray received;
        // One deadline covers the whole read, so bytes that trickle in cannot extend it. The
        // steady clock is not moved by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (received.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            // The remaining time is checked first because a negative timeout would make poll wait
            // without end.
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            // Capped at what is still missing, so bytes of a following answer stay in the
            // terminal: with 10 wanted and 7 received, at most 3 are read.
            const ssize_t n =
                read(fd_, buffer,
                     static_cast<size_t>(std::min<qsizetype>(sizeof buffer, count - received.size())));
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return received;
    }

  private:
    int fd_ = -1;
};

class SimDeviceTest : public SimFixture
{
  protected:
    // The base class sets up first, since the device attaches to the simulator it provides.
    void SetUp() override
    {
        SimFixture::SetUp();
        device.Attach(Sim());
    }
    SimDevice device;
};

} // namespace

TEST_F(SimDeviceTest, AnswersOverThePort)
{
    RawPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());
    const QByteArray ack(1, kAck);
    const QByteArray row = Row(2, ",001(03:01)" + QByteArray(",---(--:--)").repeated(7));

    ASSERT_TRUE(port.Send(row));
    EXPECT_EQ(port.Read(1), ack);
    ASSERT_TRUE(port.Send("V"));
    // "V" is answered by an ACK and the identification line directly behind it. Both are read in
    // one piece, so a byte between them would fail the comparison.
    const QByteArray identification = ack + IdentificationLine(modelNames[2]);
    EXPECT_EQ(port.Read(identification.size()), identification);
    // Without this save "Kload" would still report key 2 as empty, because it reads the saved
    // table.
    ASSERT_TRUE(port.Send("Ksave"));
    EXPECT_EQ(port.Read(1), ack);

    ASSERT_TRUE(port.Send("Kload"));
    QByteArray expected;
    for (int key = 1; key <= 70; ++key)
        expected += (key == 2 ? row : Row(key, kEmptySlots)) + "\r\n";
    expected += "Kload:End\r\n";
    EXPECT_EQ(port.Read(expected.size()), expected);

    const QByteArray notice = SimKeyStepNotice(7, 3) + "\r\n";
    // Sent with no command before it, as the device does when a key is used; the peer must get it
    // unchanged.
    Sim().SendRaw(notice);
    EXPECT_EQ(port.Read(notice.size()), notice);
}

TEST_F(SimDeviceTest, StallLeavesItsLineUnansweredAndStopsReading)
{
    const QByteArray row3 = Row(3, ",001(01:01)" + QByteArray(",---(--:--)").repeated(7));
    device.AddFault(*ParseSimFault("stall:Kdata:03"));
    RawPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Send(row3));
    // Makes sure the row has reached the simulator before "V" goes out, so the silence measured
    // next comes from the stall and not from a slow start.
    ASSERT_TRUE(Sim().WaitForLines(1, kWaitMs));
    ASSERT_TRUE(port.Send("V"));
    // Unread, the command gets no answer however long it waits there.
    pollfd pfd{port.Fd(), POLLIN, 0};
    // A result of 0 means that the 300 ms passed with nothing to read. The list of received lines
    // then shows that "V" was not even picked up.
    EXPECT_EQ(poll(&pfd, 1, 300), 0);
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{row3});

    // Reading resumes with the "V" still waiting in the terminal. The row was consumed by the
    // fault, so its ACK must not appear in front of the identification.
    Sim().SetStalled(false);
    const QByteArray identification = QByteArray(1, kAck) + IdentificationLine(modelNames[2]);
    EXPECT_EQ(port.Read(identification.size()), identification) << "read again, only the next line is answered";
    EXPECT_EQ(device.WorkingKeyRow(3), Row(3, kEmptySlots)) << "the stalled row is not taken";
}

TEST_F(SimDeviceTest, HangsUpOnTheFaultyLineAndComesBack)
{
    device.AddFault({SimFault::Kind::HangUp, "Kdata:03", 0});
    {
        RawPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Send(Row(3, kEmptySlots)));
        pollfd pfd{port.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, kWaitMs), 1);
        // poll reports a hang-up even though only POLLIN was asked for, so this needs no extra
        // event flag.
        EXPECT_TRUE(pfd.revents & POLLHUP);
        EXPECT_FALSE(Sim().IsRunning()) << "a peer that saw the hang-up may restart the simulator at once";
        EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{Row(3, kEmptySlots)});
        // The link goes away with the hang-up, so a peer that looks for the path finds it only
        // after a restart.
        EXPECT_FALSE(QFileInfo::exists(SimLink()));
    }
    ASSERT_TRUE(Sim().Restart()) << qPrintable(Sim().ErrorString());
    RawPort port(SimLink());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Send(Row(3, kEmptySlots)));
    // The device is still attached after the restart, and its fault is spent, so the same row is
    // now acknowledged.
    EXPECT_EQ(port.Read(1), QByteArray(1, kAck));
}

// ---- Answers the tool must match to their lines, byte for byte on the wire --------------------------

namespace {

const QByteArray kAckByte(1, kAck);
const QByteArray kEmpty7 = QByteArray(",---(--:--)").repeated(7);
// The first step uses table number 5, so a repeated row with the next number has 006 and is easy
// to tell from the original.
const QByteArray kSavedRow5 = Row(5, ",005(02:01),007(03:04)" + QByteArray(",---(--:--)").repeated(6));
// The first slot is empty and the second holds 200, the highest table number. A changed copy has
// to skip the empty slot and count down to 199.
const QByteArray kSavedRow7 = Row(7, ",---(--:--),200(01:01)" + QByteArray(",---(--:--)").repeated(6));

QByteArray Identified()
{
    return kAckByte + IdentificationLine(modelNames[2]);
}

// The answer to "Kload" for a device holding rows 5 and 7, with edit applied to its lines.
QByteArray KloadBytes(const std::function<void(QList<QByteArray>&)>& edit = {})
{
    // The row for a key sits at index key - 1 and "Kload:End" at index 70. The edits in the cases
    // rely on these positions: index 4 is key 5, and moving 70 to 69 puts the end before key 70.
    QList<QByteArray> lines;
    for (int key = 1; key <= SimDevice::kKeys; ++key)
        lines << (key == 5 ? kSavedRow5 : key == 7 ? kSavedRow7 : Row(key, kEmptySlots));
    lines << "Kload:End";
    if (edit)
        edit(lines);
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += ReplyLine(line);
    return bytes;
}

// A simulator with a device of the test's choice.
class SimAnswerTest : public SimFixture
{
  protected:
    // The old device is detached before it is replaced, because the simulator would otherwise
    // still refer to an object being destroyed. The returned reference is good until the next
    // call.
    SimDevice& UseDevice(SimDevice::Options options)
    {
        // No line is in flight between cases: every answer has been read.
        Sim().SetResponder(nullptr);
        device_ = std::make_unique<SimDevice>(options);
        device_->Attach(Sim());
        return *device_;
    }

  private:
    std::unique_ptr<SimDevice> device_;
};

// Splitting the expected bytes around "V" pins down their timing as well as their content: an ACK
// delayed by 700 ms leaves first empty and comes at the end of afterV.
struct WireCase
{
    const char* name;
    SimDevice::Options options;
    QList<QByteArray> faults; // fault specs
    QByteArray line;
    QByteArray first;  // what the line gets before the next line is sent
    QByteArray afterV; // what arrives once "V" is sent: its answer and whatever is still due
};

} // namespace

// Each case sends its line, reads what it gets, then sends "V": a byte that comes later than the
// line's own answer shows up behind the answer to "V", and a stray byte shows up before it.
TEST_F(SimAnswerTest, AnswersOnTheWire)
{
    using Form = SimDevice::KsaveAnswer;
    // Delays of 600 and 700 ms are long enough for "V" to be answered before the late bytes, and
    // well within the five seconds a read waits.
    const std::vector<WireCase> cases = {
        {"double ACK at once", {}, {"double-ack:0:Kdata:05"}, kSavedRow5, kAckByte + kAckByte, Identified()},
        // The second ACK comes by itself, with no line to answer: only "V" is sent after the row.
        {"double ACK later", {}, {"double-ack:600:Kdata:05"}, kSavedRow5, kAckByte, Identified() + kAckByte},
        {"double ACK after the Ksave line",
         {.ksaveAnswer = Form::Line},
         {"double-ack:0:Ksave"},
         "Ksave",
         "Ksave\r\n" + kAckByte,
         Identified()},
        {"late ACK: the next line is answered first",
         {},
         {"delay:700:Kdata:05"},
         kSavedRow5,
         {},
         Identified() + kAckByte},
        {"Ksave by its ACK", {}, {}, "Ksave", kAckByte, Identified()},
        {"Ksave by its line", {.ksaveAnswer = Form::Line}, {}, "Ksave", "Ksave\r\n", Identified()},
        {"Ksave by its line with the ACK in it",
         {.ksaveAnswer = Form::LineWithAck},
         {},
         "Ksave",
         "Ksave" + kAckByte + "\r\n",
         Identified()},
        {"Ksave by its ACK and later its line",
         {.ksaveAnswer = Form::AckThenLine, .ksaveLineDelayMs = 600},
         {},
         "Ksave",
         kAckByte,
         Identified() + "Ksave\r\n"},
        {"Kload acknowledged", {.kloadAck = true}, {}, "Kload", kAckByte + KloadBytes(), Identified()},
        {"Kload with a line cut short",
         {},
         {"cut-line:Kdata:05"},
         "Kload",
         KloadBytes([](QList<QByteArray>& lines) { lines[4] = "Kdata:05,005(02:01),007(0"; }),
         Identified()},
        {"Kload with a row twice, the copy with the next table number",
         {},
         {"twice-line:Kdata:05"},
         "Kload",
         KloadBytes([](QList<QByteArray>& lines) {
             // Index 5 is directly behind the original at index 4. The copy differs only in its
             // first step, 006 for 005, so the reader gets two valid rows for one key that
             // disagree.
             lines.insert(5, Row(5, ",006(02:01),007(03:04)" + QByteArray(",---(--:--)").repeated(6)));
         }),
         Identified()},
        {"Kload with an empty row twice, the copy with a first step",
         {},
         {"twice-line:Kdata:06"},
         "Kload",
         KloadBytes([](QList<QByteArray>& lines) { lines.insert(6, Row(6, ",001(01:01)" + kEmpty7)); }),
         Identified()},
        {"Kload with a row twice whose first step is the last table number",
         {},
         {"twice-line:Kdata:07"},
         "Kload",
         KloadBytes([](QList<QByteArray>& lines) {
             // The copy follows key 7 at index 6. Adding one to 200 would give a table number the
             // device does not accept, so the copy has 199.
             lines.insert(7, Row(7, ",---(--:--),199(01:01)" + QByteArray(",---(--:--)").repeated(6)));
         }),
         Identified()},
        // The end comes once, too early: nothing follows key 70.
        {"Kload:End before key 70",
         {},
         {"end-before:Kdata:70"},
         "Kload",
         KloadBytes([](QList<QByteArray>& lines) { lines.move(70, 69); }),
         Identified()},
        {"Kload acknowledged, a line lost",
         {.kloadAck = true},
         {"lose-line:Kdata:07"},
         "Kload",
         kAckByte + KloadBytes([](QList<QByteArray>& lines) { lines.removeAt(6); }),
         Identified()},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice& device = UseDevice(c.options);
        // Written straight into the saved table, so "Kload" can report both rows without a "Ksave"
        // whose answer would mix with the bytes under test.
        ASSERT_TRUE(device.SetKeyRow(kSavedRow5));
        ASSERT_TRUE(device.SetKeyRow(kSavedRow7));
        for (const QByteArray& spec : c.faults) {
            const std::optional<SimFault> fault = ParseSimFault(spec);
            ASSERT_TRUE(fault) << spec.constData();
            device.AddFault(*fault);
        }
        RawPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Send(c.line));
        // When nothing is expected yet, this returns without waiting and "V" goes out right behind
        // the line, before a delayed answer can arrive.
        EXPECT_EQ(port.Read(c.first.size()), c.first);
        ASSERT_TRUE(port.Send("V"));
        EXPECT_EQ(port.Read(c.afterV.size()), c.afterV);
        // Nothing more was on its way.
        ASSERT_TRUE(port.Send("V"));
        // A surplus byte from the case would come in front of this second identification and shift
        // it, so equality shows that afterV was complete.
        EXPECT_EQ(port.Read(Identified().size()), Identified());
    }
}

// "Kload" reads back the saved table: rows count once an acknowledged "Ksave" has saved them.
TEST_F(SimAnswerTest, KloadReadsBackTheSavedTable)
{
    const QByteArray row5 = Row(5, ",003(02:10)" + kEmpty7);
    // A save copies the table as it is at that moment, so the order of the lines matters: a row
    // sent after "Ksave" stays unsaved. The last three cases separate a refused save, which
    // changes nothing, from one that is done but whose ACK is lost.
    const struct
    {
        const char* name;
        QList<QByteArray> faults;
        QList<QByteArray> lines; // sent before "Kload"
        QByteArray answers;      // their answers
        bool saved;
    } cases[] = {
        {"row without Ksave", {}, {row5}, kAckByte, false},
        {"row and Ksave", {}, {row5, "Ksave"}, kAckByte + kAckByte, true},
        {"Ksave before the row", {}, {"Ksave", row5}, kAckByte + kAckByte, false},
        {"refused Ksave", {"silent:Ksave"}, {row5, "Ksave"}, kAckByte, false},
        {"Ksave refused with error", {"error:Ksave"}, {row5, "Ksave"}, kAckByte + "error\r\n", false},
        {"Ksave whose ACK is lost", {"drop-ack:Ksave"}, {row5, "Ksave"}, kAckByte, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice& device = UseDevice({});
        for (const QByteArray& spec : c.faults)
            device.AddFault(*ParseSimFault(spec));
        RawPort port(SimLink());
        ASSERT_TRUE(port.IsOpen());
        // The lines go out without reading in between. Their answers queue up in order, and one
        // read below compares them together with the table.
        for (const QByteArray& line : c.lines)
            ASSERT_TRUE(port.Send(line));
        ASSERT_TRUE(port.Send("Kload"));
        QByteArray kload;
        for (int key = 1; key <= SimDevice::kKeys; ++key)
            kload += ReplyLine(key == 5 && c.saved ? row5 : Row(key, kEmptySlots));
        kload += ReplyLine("Kload:End");
        const QByteArray expected = c.answers + kload;
        EXPECT_EQ(port.Read(expected.size()), expected);
        EXPECT_EQ(device.KeyRow(5), c.saved ? row5 : Row(5, kEmptySlots));
        // The row was taken in every case, so the working table has it even where the save was
        // refused.
        EXPECT_EQ(device.WorkingKeyRow(5), row5);
    }
}

TEST(SimDevice, KsaveAnswerWords)
{
    using Form = SimDevice::KsaveAnswer;
    // A word must match exactly: a capital letter, a trailing space or an empty word gives no form
    // at all, not a default one.
    const std::vector<std::pair<QByteArray, std::optional<Form>>> cases = {
        {"ack", Form::Ack},
        {"line", Form::Line},
        {"line-with-ack", Form::LineWithAck},
        {"ack-then-line", Form::AckThenLine},
        {"Line", std::nullopt},
        {"line-with-ack ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [word, form] : cases)
        EXPECT_EQ(ParseSimKsaveAnswer(word), form) << word.constData();
}
