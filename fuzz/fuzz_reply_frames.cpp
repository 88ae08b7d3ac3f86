// Received bytes on their way to the windows: FrameAssembler cuts them into frames (chunks of
// fuzzer-chosen sizes with a quiet-time flush between some of them, as the receive thread does),
// RenderReplyLine spells each frame as a reply line, and RouteReply hands the line to the handlers
// of the mode. Frames stay within the cap and hold no signal byte; lines hold no control byte and
// are as long as their spelling says; the modes with a log log a line once, remote setup hands it
// to one of its two handlers, and only the firmware update sends commands, in their fixed form;
// routing the same line twice does the same.
//
// Input: byte 0 the receive delimiter (bits 0-2, mod 5), the full stop as a signal (bit 3) and the mode (high
// nibble, mod 5); byte 1 seeds the chunk sizes and flushes (0: one chunk); byte 2 the download
// state (bits 0-1), a full receive log (bit 2) and the erase page count (bits 3-7); then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "fuzz/RoundTripChecks.h"
#include "link/FrameAssembler.h"
#include "link/Framing.h"
#include "link/ReplyLine.h"
#include "link/ReplyRouter.h"

namespace {

constexpr size_t kHeader = 3;
const QByteArray kDevice("V-QX-HV55");
const QByteArray kLoader("V-QX-Loader");

// What the windows report to the routing, taken from the input's header.
struct TargetState
{
    ReplyMode mode = ReplyMode::Normal;
    int downloadState = 0;
    bool fullLog = false;
    int pages = 0;
};

// Records every call, so two routings of one line can be compared and counted.
class RecordingTarget : public ReplyTarget
{
  public:
    explicit RecordingTarget(const TargetState& state)
        : mode_(state.mode), state_(state.downloadState), fullLog_(state.fullLog), pages_(state.pages)
    {
    }

    std::vector<std::string> calls;
    int logLines = 0;

    bool DownloadWindowVisible() const override { return mode_ == ReplyMode::Download; }
    bool SetupMode() const override { return mode_ == ReplyMode::Setup; }
    bool ReadBackRunning() const override { return mode_ == ReplyMode::ReadBack; }
    int DownloadState() const override { return state_; }
    int ErasePageCount() const override { return pages_; }
    void CloseVisibleMsgBox() override { Call("close box"); }
    void ShowDownloadStatus(const QString& text) override { Call("status", text); }
    void OnHexRequest() override { Call("hex request"); }
    void SetDownloadFault() override { Call("fault"); }
    void OnLoaderAnnounced() override { Call("announced"); }
    void AppendDownloadLog(const QString& text) override { Log("download log", text); }
    void HandleRfStatus(const QByteArray& line) override { Call("rf status", line); }
    void HandleSetupReply(const QByteArray& line) override { Call("setup reply", line); }
    void HandleKeyLine(const QByteArray& line) override { Call("key line", line); }
    void HandleKeyNotice(const QByteArray& line) override { Call("key notice", line); }
    void HandleKeyStepNotice(const QByteArray& line) override { Call("key step notice", line); }
    int RecvLogLineCount() const override { return fullLog_ ? kRecvLogLineLimit + 1 : 0; }
    void ClearRecvLog() override { Call("clear log"); }
    void AppendRecvLog(const QString& text) override { Log("log", text); }

  private:
    void Call(const char* what, const QString& text = QString())
    {
        calls.push_back(what + text.toStdString());
    }
    void Call(const char* what, const QByteArray& line) { calls.push_back(what + line.toStdString()); }
    void Log(const char* what, const QString& text)
    {
        ++logLines;
        Call(what, text);
    }

    ReplyMode mode_;
    int state_;
    bool fullLog_;
    int pages_;
};

bool IsControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// The rendered length: four characters per control byte, one per other byte, and one blank before
// text that follows a control byte.
qsizetype SpelledLength(const QByteArray& frame)
{
    qsizetype length = 0;
    bool afterControl = false;
    for (const char c : frame) {
        const bool control = IsControl(static_cast<unsigned char>(c));
        length += control ? 4 : (afterControl ? 2 : 1);
        afterControl = control;
    }
    return length;
}

void CheckFrame(const QByteArray& frame, int delimiter, bool fullStopIsSignal)
{
    if (frame.isEmpty() || frame.size() > FrameAssembler::kFrameCap)
        FailCheck("frame length out of range", static_cast<int>(frame.size()));
    if (frame.contains(kAck))
        FailCheck("an ACK byte inside a frame");
    // While it is a signal, a full stop stays in a frame only inside a line of printable text.
    if (fullStopIsSignal) {
        const qsizetype dot = frame.indexOf('.');
        const bool inText = dot > 0 && std::all_of(frame.begin(), frame.begin() + dot, [](char c) {
                                return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
                            });
        if (dot >= 0 && !inText)
            FailCheck("a full stop outside a text line kept in a frame while it is a signal");
    }
    const qsizetype last = frame.size() - 1;
    if (delimiter == kDelimCr && frame.indexOf('\r') >= 0 && frame.indexOf('\r') < last)
        FailCheck("a CR inside a frame before its end with the CR delimiter");
    if (delimiter == kDelimEtx && frame.indexOf(kEtx) >= 0 && frame.indexOf(kEtx) < last)
        FailCheck("an ETX inside a frame before its end with the ETX delimiter");
    if (delimiter == kDelimLf && frame.contains('\n'))
        FailCheck("an LF inside a frame with the LF delimiter");
}

std::vector<std::string> Route(const QByteArray& line, const TargetState& state, int* logLines)
{
    std::vector<std::string> record;
    RouteContext context;
    context.deviceName = kDevice;
    context.loaderName = kLoader;
    context.sendCommand = [&record](const QByteArray& command) {
        record.push_back("send " + command.toStdString());
    };
    context.setReplySeen = [&record] { record.push_back("reply seen"); };
    RecordingTarget target(state);
    RouteReply(line, state.mode, target, context);
    *logLines = target.logLines;
    record.insert(record.end(), target.calls.begin(), target.calls.end());
    return record;
}

void CheckRouting(const QByteArray& line, const TargetState& state)
{
    int logLines = 0;
    const std::vector<std::string> record = Route(line, state, &logLines);
    // Remote setup hands every line to exactly one of its two handlers, which log it themselves.
    if (state.mode == ReplyMode::Setup) {
        const auto handled = std::count_if(record.begin(), record.end(), [](const std::string& call) {
            return call.rfind("rf status", 0) == 0 || call.rfind("setup reply", 0) == 0;
        });
        if (handled != 1)
            FailCheck("a setup line is not handed to exactly one handler", static_cast<int>(handled));
    }
    const bool logged = state.mode != ReplyMode::PortSearch && state.mode != ReplyMode::Setup;
    if (logLines != (logged ? 1 : 0))
        FailCheck("a reply line is not logged exactly once", logLines);
    for (const std::string& call : record) {
        if (call.rfind("send ", 0) != 0)
            continue;
        const QByteArray command = QByteArray::fromStdString(call.substr(5));
        const bool erase = command.startsWith("ErasePage:") && command.size() == 13 &&
                           command.mid(10).toInt() == state.pages;
        if (state.mode != ReplyMode::Download || (!erase && command != "Download Ready ?"))
            FailCheck("a command sent that the mode does not send");
    }
    if (Route(line, state, &logLines) != record)
        FailCheck("routing the same line twice differs");
}

void Dispatch(const QByteArray& frame, int delimiter, bool fullStopIsSignal, const TargetState& state)
{
    CheckFrame(frame, delimiter, fullStopIsSignal);
    const QByteArray line = RenderReplyLine(frame);
    for (const char c : line) {
        if (IsControl(static_cast<unsigned char>(c)))
            FailCheck("a control byte in a reply line");
    }
    if (line.size() != SpelledLength(frame))
        FailCheck("a reply line of another length than its spelling", static_cast<int>(line.size()));
    if (line != RenderReplyLine(frame))
        FailCheck("two renderings of a frame differ");
    CheckRouting(line, state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    const int delimiter = (data[0] & 0x07) % 5;
    const bool fullStopIsSignal = (data[0] & 0x08) != 0;
    const TargetState state{static_cast<ReplyMode>((data[0] >> 4) % 5), data[2] & 0x03, (data[2] & 0x04) != 0,
                            data[2] >> 3};
    uint32_t random = data[1];
    if (SelectReplyMode(state.mode == ReplyMode::PortSearch, RecordingTarget(state)) != state.mode)
        FailCheck("the mode indicators select another mode");

    FrameAssembler assembler(delimiter);
    size_t at = kHeader;
    while (at < size) {
        // Chunks of 1 to 64 bytes from a small generator seeded by byte 1; one chunk when it is 0.
        size_t chunk = size - at;
        if (random != 0) {
            random = random * 1103515245u + 12345u;
            chunk = std::min<size_t>(chunk, 1 + (random >> 16) % 64);
        }
        for (size_t i = at; i < at + chunk; ++i) {
            const FrameAssembler::Result result = assembler.Push(data[i], fullStopIsSignal);
            if (assembler.frameLen() < 0 || assembler.frameLen() > FrameAssembler::kFrameCap)
                FailCheck("frame length out of range while assembling", assembler.frameLen());
            if (result.frameDone)
                Dispatch(assembler.TakeFrame(), delimiter, fullStopIsSignal, state);
        }
        at += chunk;
        // A quiet time after this chunk: what has arrived goes out as it is.
        if ((random >> 20) % 4 == 0 && assembler.frameLen() > 0)
            Dispatch(assembler.TakeFrame(), delimiter, fullStopIsSignal, state);
    }
    if (assembler.frameLen() > 0)
        Dispatch(assembler.TakeFrame(), delimiter, fullStopIsSignal, state);
    return 0;
}
