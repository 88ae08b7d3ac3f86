// Frame assembly, reply-line rendering, framing tables, reply routing and the link's time limits.

#include <climits>

#include <gtest/gtest.h>

#include <QStringList>

#include "link/FrameAssembler.h"
#include "link/Framing.h"
#include "link/RecvThread.h"
#include "link/ReplyLine.h"
#include "link/ReplyRouter.h"
#include "link/SerialPort.h"

namespace {

// What one run of Assemble leaves behind: the finished frames in order, how many pushes reported a
// signal, and the bytes that no delimiter has ended yet.
struct AssemblyResult
{
    QList<QByteArray> frames;
    int signalCount = 0;
    QByteArray rest;
};

// Feeds the input to a fresh assembler byte by byte, as a receiver would. The signal and the
// finished frame are checked separately, so a case can expect either one without the other.
AssemblyResult Assemble(int code, bool fullStopIsSignal, const QByteArray& input)
{
    FrameAssembler assembler(code);
    AssemblyResult out;
    for (char c : input) {
        // Plain char may be signed. The cast passes byte FF as 255 and not as -1.
        const auto r = assembler.Push(static_cast<uint8_t>(c), fullStopIsSignal);
        if (r.signal)
            ++out.signalCount;
        // The frame must be taken before the next push, because the following byte already belongs
        // to the next one: with the LF delimiter "AB\nCD\r\n" gives "AB", then "CD".
        if (r.frameDone)
            out.frames << assembler.TakeFrame();
    }
    // Copies exactly frameLen() bytes, so the result outlives the local assembler and does not
    // depend on a terminating zero.
    out.rest = QByteArray(assembler.data(), assembler.frameLen());
    return out;
}

struct FrameCase
{
    const char* name;
    int code;
    bool fullStopIsSignal;
    QByteArray input;
    QList<QByteArray> frames;
    int signalCount;
    QByteArray rest;
};

} // namespace

TEST(FrameAssembler, FrameRules)
{
    // 9000 bytes without a delimiter pass the cap once: 8193 come out as a frame and 807 stay in
    // the buffer.
    const QByteArray big(9000, 'a');
    // Some literals are split because a hex escape swallows every hex digit after it: "\x06B"
    // would be the single byte 6B. CR or ETX stays in the frame when it is the chosen delimiter,
    // while a CR LF pair is dropped. In "..x.\r\n" the first two full stops are signals, but the
    // third follows text on the same line and is kept, which gives "x.".
    const FrameCase cases[] = {
        {"crlf ends a line", kDelimCrLf, false, "OK\r\n", {"OK"}, 0, ""},
        {"bare crlf is one blank", kDelimCrLf, false, "\r\n", {" "}, 0, ""},
        {"lone ack is only a signal", kDelimCrLf, false, "\x06", {}, 1, ""},
        {"ack before crlf", kDelimCrLf, false, "Ksave\x06\r\n", {"Ksave"}, 1, ""},
        {"ack inside a line is removed",
         kDelimCrLf,
         false,
         "A\x06"
         "B\r\n",
         {"AB"},
         1,
         ""},
        {"etx kept with etx delimiter", kDelimEtx, false, "ABC\x03", {"ABC\x03"}, 0, ""},
        {"crlf still ends with etx delimiter", kDelimEtx, false, "AB\r\n", {"AB"}, 0, ""},
        {"etx is text with crlf delimiter", kDelimCrLf, false, "ABC\x03", {}, 0, "ABC\x03"},
        {"cr kept with cr delimiter, lf starts next", kDelimCr, false, "ABC\r\nX", {"ABC\r"}, 0, "\nX"},
        {"lone lf ends with lf delimiter", kDelimLf, false, "AB\nCD\r\n", {"AB", "CD"}, 0, ""},
        {"bare lf with lf delimiter is one blank", kDelimLf, false, "\n", {" "}, 0, ""},
        {"lone lf is text with crlf delimiter", kDelimCrLf, false, "AB\nC", {}, 0, "AB\nC"},
        {"lone lf is text with no delimiter", kDelimNone, false, "AB\n", {}, 0, "AB\n"},
        {"full stop is text outside a transfer", kDelimCrLf, false, "1.5\r\n", {"1.5"}, 0, ""},
        {"full stops on their own signal during a transfer", kDelimCrLf, true, "..x.\r\n", {"x."}, 2, ""},
        {"full stop after bytes that are no text signals", kDelimCrLf, true, "\x01\xFF" "ab.", {}, 1, "\x01\xFF" "ab"},
        {"full stop inside a line is text during a transfer", kDelimCrLf, true, "V-QX-Loader Ver1.00\r\n.",
         {"V-QX-Loader Ver1.00"}, 1, ""},
        {"cap at 8193 bytes", kDelimCrLf, false, big, {big.left(8193)}, 0, big.mid(8193)},
        {"full stop after the rest of a capped frame signals", kDelimCrLf, true, big + ".", {big.left(8193)}, 1,
         big.mid(8193)},
    };
    for (const FrameCase& c : cases) {
        // All rows fail at the same source lines, so the trace is what names the row.
        SCOPED_TRACE(c.name);
        const AssemblyResult r = Assemble(c.code, c.fullStopIsSignal, c.input);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.signalCount, c.signalCount);
        EXPECT_EQ(r.rest, c.rest);
    }
}

// The 8193rd byte completes the first frame. The other 807 never meet a delimiter, so only a
// TakeFrame without a preceding frameDone gets them out. 8193 + 807 = 9000 shows that no byte is
// lost or doubled at the cap.
TEST(FrameAssembler, NineThousandBytesGiveTwoFramesWithQuietFlush)
{
    FrameAssembler assembler(kDelimCrLf);
    QList<int> sizes;
    for (int i = 0; i < 9000; ++i) {
        if (assembler.Push('x', false).frameDone)
            sizes << static_cast<int>(assembler.TakeFrame().size());
    }
    sizes << static_cast<int>(assembler.TakeFrame().size()); // what the quiet time flushes
    EXPECT_EQ(sizes, (QList<int>{8193, 807}));
}

// Pushes pseudo-random bytes while the full stop rule flips on every byte, so the buffer sees both
// modes in the middle of a frame. The seed is fixed, which makes a failure repeatable.
TEST(FrameAssembler, BinaryGarbageStaysWithinTheCap)
{
    FrameAssembler assembler(kDelimCr);
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps by definition here. The byte is taken from bit 16 upwards
        // because the lowest bits of such a generator repeat after very few steps.
        seed = seed * 1103515245u + 12345u;
        const auto r = assembler.Push(static_cast<uint8_t>(seed >> 16), (i & 1) != 0);
        // Checked after each push and before the frame is taken. ASSERT ends the test at the first
        // overrun instead of reporting it for every later byte.
        ASSERT_LE(assembler.frameLen(), FrameAssembler::kFrameCap);
        // A finished frame is never empty: a bare line end comes out as one blank, so a caller can
        // tell it from nothing received.
        if (r.frameDone) {
            EXPECT_GT(assembler.TakeFrame().size(), 0);
        }
    }
}

// A control byte becomes a blank, two hex digits and "h", with another blank only if something
// follows. Neighbours share that blank, so 02 03 gives " 02h 03h". 7F counts as a control byte,
// while bytes from 80 up pass unchanged. The row with a zero byte gives its length, since the
// constructor would otherwise stop at the zero.
TEST(ReplyLine, ControlBytesAreSpelledOut)
{
    const struct
    {
        QByteArray frame;
        QByteArray line;
    } cases[] = {
        {"OK\x03", "OK 03h"},
        {"\x02V1", " 02h V1"},
        {QByteArray("\x02\x03"), " 02h 03h"},
        {" ", " "},
        {"Kload:End\r", "Kload:End 0Dh"},
        {"\x7F", " 7Fh"},
        {QByteArray("A\0B", 3), "A 00h B"},
        {"\x82\xa0\xff", "\x82\xa0\xff"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderReplyLine(c.frame), c.line) << c.frame.toHex().constData();
}

// The words match by exact case: "stx", "crlf" and unknown words give no bytes and index 0. Head
// and delimiter words are separate sets, so "STX" is no delimiter and "ETX" is no head.
TEST(Framing, HeadAndDelimiterBytes)
{
    const struct
    {
        const char* word;
        QByteArray head;
        QByteArray delimiter;
        int headIndex;
        int delimiterIndex;
    } cases[] = {
        {"STX", "\x02", "", 1, 0}, {"stx", "", "", 0, 0},  {"ETX", "", "\x03", 0, 1},
        {"CR", "", "\r", 0, 2},    {"LF", "", "\n", 0, 3}, {"CRLF", "", "\r\n", 0, 4},
        {"crlf", "", "", 0, 0},    {"無し", "", "", 0, 0}, {"", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        // One word is not ASCII, so the table has to be read as UTF-8; Latin-1 would turn each of
        // its bytes into a character of its own.
        const QString word = QString::fromUtf8(c.word);
        SCOPED_TRACE(c.word);
        EXPECT_EQ(HeadBytes(word), c.head);
        EXPECT_EQ(DelimiterBytes(word), c.delimiter);
        EXPECT_EQ(HeadIndex(word), c.headIndex);
        EXPECT_EQ(DelimiterIndex(word), c.delimiterIndex);
    }
    EXPECT_EQ(HeadBytes("STX") + "V" + DelimiterBytes("ETX"), QByteArray("\x02V\x03"));
}

// Values outside the accepted set fall back instead of failing. Baud rates 300 and 0 become 57600,
// a byte size other than 8 becomes 7, stop bits other than 1 become 2, and a parity word that is
// not exactly "ODD" or "EVEN" means none. So 1200, 9, 1, "odd" gives 1200, 7, 1 and no parity.
TEST(Framing, PortParameters)
{
    const struct
    {
        int32_t baud, byteSize, stopBits;
        const char* parity;
        int32_t wantBaud;
        int wantData, wantStop;
        Parity wantParity;
    } cases[] = {
        {115200, 8, 1, "NONE", 115200, 8, 1, Parity::None}, {300, 8, 1, "NON", 57600, 8, 1, Parity::None},
        {56000, 7, 2, "ODD", 56000, 7, 2, Parity::Odd},     {76800, 6, 0, "EVEN", 76800, 7, 2, Parity::Even},
        {1200, 9, 1, "odd", 1200, 7, 1, Parity::None},      {0, 0, 3, "", 57600, 7, 2, Parity::None},
    };
    for (const auto& c : cases) {
        const PortParameters p =
            PortParametersFor(c.baud, c.byteSize, c.stopBits, QString::fromLatin1(c.parity));
        EXPECT_EQ(p.baudRate, c.wantBaud);
        EXPECT_EQ(p.dataBits, c.wantData);
        EXPECT_EQ(p.stopBits, c.wantStop);
        EXPECT_EQ(p.parity, c.wantParity);
    }
}

// COM numbers start at 1 and ttyS numbers at 0, hence COM10 is ttyS9. Any other text passes
// through unchanged, including lower-case "com3" and the empty name.
TEST(SerialPort, DevicePathForPortNames)
{
    EXPECT_EQ(SerialPort::DevicePathFor("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialPort::DevicePathFor("COM9"), "/dev/ttyS8");
    EXPECT_EQ(SerialPort::DevicePathFor("COM10"), "/dev/ttyS9");
    EXPECT_EQ(SerialPort::DevicePathFor("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialPort::DevicePathFor("com3"), "com3");
    EXPECT_EQ(SerialPort::DevicePathFor(""), "");
}

// A write may wait for the driver to take the frame as fast as the line drains, so a long frame at a
// low rate is not taken for a stuck line.
TEST(SerialPort, WriteWaitsForTheFramesTimeOnTheLine)
{
    // The allowance is ten bits per byte on top of the stall time: 1000 bytes at 1200 baud are
    // 10000 bits, or 8333 ms. Three bytes at 115200 take under a millisecond and add 0. A rate of
    // 0 adds nothing and must not be divided by, and the huge frame is held at INT32_MAX instead
    // of overflowing.
    const struct
    {
        qsizetype bytes;
        int32_t baudRate;
        int timeoutMs;
    } cases[] = {
        {3, 115200, SerialPort::kWriteStallMs},
        {1000, 1200, SerialPort::kWriteStallMs + 8333},
        {100, 0, SerialPort::kWriteStallMs},
        {qsizetype{1} << 40, 1200, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPort::WriteTimeoutMs(c.bytes, c.baudRate), c.timeoutMs)
            << c.bytes << " at " << c.baudRate;
}

// The quiet time that ends a frame stays within 0 to 60000 ms whatever the setting says.
TEST(RecvThread, QuietTimeIsKeptWithinAMinute)
{
    // 60000 and 60001 sit on either side of the upper limit, and the two INT32 extremes show that
    // the clamping itself does not overflow.
    const struct
    {
        int32_t recvTout;
        int quietMs;
    } cases[] = {
        {INT32_MIN, 0}, {-1, 0}, {0, 0}, {100, 100}, {60000, 60000}, {60001, 60000}, {INT32_MAX, 60000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRecvThread::QuietTimeMs(c.recvTout), c.quietMs) << c.recvTout;
}

// /dev/null and /etc/passwd exist and could be opened as plain files, so Open has to refuse what
// is not a serial port, not only what is missing.
TEST(SerialPort, JunkNamesFailToOpen)
{
    const char* names[] = {
        "", "COM0", "COM999999", "/dev/null", "/etc/passwd", "/no/such/port", "\x01\x02garbage"};
    for (const char* name : names) {
        // A new port for each name, so that no state from an earlier attempt can affect IsOpen.
        SerialPort port;
        EXPECT_FALSE(port.Open(QString::fromLatin1(name))) << name;
        EXPECT_FALSE(port.IsOpen());
    }
}

namespace {

// Records what the routing did.
class RecordingTarget : public ReplyTarget
{
  public:
    // The test sets these fields in place of real windows and modes; the const overrides below
    // only hand them back.
    bool download = false, setup = false, readBack = false;
    int downloadState = 0;
    int logLines = 0;
    // One list for every action, shared with the context's callbacks, so comparing it checks the
    // order of the calls as well as their content.
    QStringList calls;

    bool DownloadWindowVisible() const override { return download; }
    bool SetupMode() const override { return setup; }
    bool ReadBackRunning() const override { return readBack; }
    int DownloadState() const override { return downloadState; }
    // Reappears in the expected command "ErasePage:007", padded to three digits.
    int ErasePageCount() const override { return 7; }
    void CloseVisibleMsgBox() override { calls << "closeBox"; }
    void ShowDownloadStatus(const QString& t) override { calls << "status:" + t; }
    void OnHexRequest() override { calls << "hexRequest"; }
    void SetDownloadFault() override { calls << "fault"; }
    void OnLoaderAnnounced() override { calls << "announced"; }
    void AppendDownloadLog(const QString& t) override { calls << "dlog:" + t; }
    void HandleRfStatus(const QByteArray& l) override { calls << "rf:" + QString::fromLatin1(l); }
    void HandleSetupReply(const QByteArray& l) override { calls << "setup:" + QString::fromLatin1(l); }
    void HandleKeyLine(const QByteArray& l) override { calls << "key:" + QString::fromLatin1(l); }
    void HandleKeyNotice(const QByteArray& l) override { calls << "notice:" + QString::fromLatin1(l); }
    void HandleKeyStepNotice(const QByteArray& l) override { calls << "step:" + QString::fromLatin1(l); }
    int RecvLogLineCount() const override { return logLines; }
    void ClearRecvLog() override { calls << "clear"; }
    void AppendRecvLog(const QString& t) override { calls << "log:" + t; }
};

// More than one mode flag may be set in a row; that is how the table pins down which mode wins.
struct RouteCase
{
    const char* name;
    bool searching, download, setup, readBack;
    int downloadState;
    QByteArray line;
    QStringList calls; // "send:" and "seen" entries come from the context
};

} // namespace

TEST(ReplyRouter, RoutesByModeInOrder)
{
    // Search beats download, download beats setup, and setup beats read-back; rows with several
    // flags set prove it. Search logs nothing, and download lines go to their own log. The
    // loader's name starts the erase sequence only in download state 1; in state 0 the same line
    // is just logged. "Kload:End" must match whole, so a kept CR, shown as " 0Dh", stops it from
    // answering, whereas "Ksave 03h" still answers.
    const RouteCase cases[] = {
        {"search: model anywhere answers", true, true, true, true, 0, "Ver V-QX-HV55 1.0", {"seen"}},
        {"search: loader answers", true, false, false, false, 0, "V-QX-Loader", {"seen"}},
        {"search: other text ignored, not logged", true, false, false, false, 0, "V-QX-PLNW", {}},
        {"download: loader while awaited",
         false,
         true,
         true,
         true,
         1,
         "V-QX-Loader 1.2",
         {"send:ErasePage:007", "closeBox", "status:V-QX-Loader 1.2", "send:Download Ready ?",
          "announced", "dlog:V-QX-Loader 1.2"}},
        {"download: loader in another state only logged",
         false,
         true,
         false,
         false,
         0,
         "V-QX-Loader",
         {"dlog:V-QX-Loader"}},
        {"download: erase notice",
         false,
         true,
         false,
         false,
         1,
         "Erase Page No.3",
         {"status:Erase Page No.3", "dlog:Erase Page No.3"}},
        {"download: hex request",
         false,
         true,
         false,
         false,
         1,
         "Please send [.hex] file",
         {"hexRequest", "dlog:Please send [.hex] file"}},
        {"download: error", false, true, false, false, 2, "line error", {"fault", "dlog:line error"}},
        {"setup: RF status", false, false, true, true, 0, "RF:ch01", {"rf:RF:ch01"}},
        {"setup: RF later in line", false, false, true, false, 0, "xRF:1", {"setup:xRF:1"}},
        {"setup: RFREM answers and is a setup reply",
         false,
         false,
         true,
         false,
         0,
         "Setup:RFREM",
         {"seen", "setup:Setup:RFREM"}},
        {"setup: RFRCH answers",
         false,
         false,
         true,
         false,
         0,
         "OK Setup:RFRCH",
         {"seen", "setup:OK Setup:RFRCH"}},
        {"read-back: key line",
         false,
         false,
         false,
         true,
         0,
         "Kdata:01=1",
         {"key:Kdata:01=1", "log:Kdata:01=1"}},
        {"read-back: end", false, false, false, true, 0, "Kload:End", {"seen", "log:Kload:End"}},
        {"read-back: end with CR kept does not answer",
         false,
         false,
         false,
         true,
         0,
         "Kload:End 0Dh",
         {"log:Kload:End 0Dh"}},
        {"read-back: Dev only logged", false, false, false, true, 0, "Dev:001", {"log:Dev:001"}},
        {"normal: Ksave answers", false, false, false, false, 0, "Ksave 03h", {"seen", "log:Ksave 03h"}},
        {"normal: Dev notice",
         false,
         false,
         false,
         false,
         0,
         "Dev:KID:1",
         {"notice:Dev:KID:1", "log:Dev:KID:1"}},
        {"normal: DID notice", false, false, false, false, 0, "DID:1", {"step:DID:1", "log:DID:1"}},
        {"normal: Kdata only logged", false, false, false, false, 0, "Kdata:01", {"log:Kdata:01"}},
        {"normal: blank line logged", false, false, false, false, 0, " ", {"log: "}},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        target.download = c.download;
        target.setup = c.setup;
        target.readBack = c.readBack;
        target.downloadState = c.downloadState;
        RouteContext context;
        context.deviceName = "V-QX-HV55";
        context.loaderName = "V-QX-Loader";
        // Writes into the target's own list by reference. The target is declared before the
        // context, so it outlives these callbacks.
        context.sendCommand = [&](const QByteArray& cmd) {
            target.calls << "send:" + QString::fromLatin1(cmd);
        };
        context.setReplySeen = [&] { target.calls << "seen"; };
        // The mode is read from the target's flags, so they have to be set before this call.
        RouteReply(c.line, SelectReplyMode(c.searching, target), target, context);
        EXPECT_EQ(target.calls, c.calls);
    }
}

// The log keeps its newest lines itself: a full log is never cleared by the routing.
TEST(ReplyRouter, AFullReceiveLogIsNotCleared)
{
    // sendCommand stays unset, because a plain line in normal mode sends nothing.
    RouteContext context;
    context.setReplySeen = [] {};
    for (const int lines : {5000, 5001, 100000}) {
        RecordingTarget target;
        target.logLines = lines;
        RouteReply("x", ReplyMode::Normal, target, context);
        // The list must hold the append alone; a "clear" before it would fail the comparison.
        EXPECT_EQ(target.calls, QStringList{"log:x"}) << lines;
    }
}
