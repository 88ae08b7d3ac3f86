// The boot loader's replies during a firmware update: each line goes through the reply routing of
// the update mode to FirmwareReplyTarget and FirmwareDownload, with a view that records every call
// and stops the run when the handling does what a reply must never do: open a question or a
// report, close the window, change the update's state, end a box with another result than OK or
// cancel, write another status panel than the message panel, or send anything but the erase
// command with the erase page count and "Download Ready ?". Each line is logged once; a fault is
// only taken from a line with "error" and the transfer's timer only started by the file request.
// The same lines always give the same calls.
//
// Input: byte 0 the update state (bits 0-1) and whether the window is shown (bit 2); bytes 1-2 the
// erase page count (mod 1000); then reply frames separated by LF, rendered as the link does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include "firmware/FirmwareDownload.h"
#include "fuzz/RoundTripChecks.h"
#include "config/DeviceModel.h"
#include "link/ReplyLine.h"
#include "link/ReplyRouter.h"

namespace {

constexpr size_t kHeader = 3;
constexpr char kErrorText[] = "error";
constexpr char kHexRequestText[] = "Please send [.hex] file";

[[noreturn]] void Refuse(const char* what)
{
    FailCheck(what);
}

// The window as the reply handling may use it: logs, the message panel, ending a shown box and a
// cue. Everything else is a fault.
class RecordingView : public FirmwareDownloadView
{
  public:
    explicit RecordingView(int state) : state_(state) {}

    std::vector<std::string> calls;
    int logLines = 0;

    bool CheckConnected() override { Refuse("reply handling checked the connection"); }
    bool Ask(const QString&, const QString&) override { Refuse("reply handling asked a question"); }
    void Tell(const QString&, const QString&) override { Refuse("reply handling opened a report"); }
    void EndMsgBox(int result) override
    {
        if (result != 1 && result != 2)
            FailCheck("a box ended with an unknown result", result);
        Record("end box " + std::to_string(result));
    }
    void PlayCue(const QString& path) override { Record("cue " + path.toStdString()); }
    int DownloadState() const override { return state_; }
    void SetDownloadState(int) override { Refuse("reply handling changed the update state"); }
    QString HexFilePath() const override { return QString(); }
    QString ResetWaitText() const override { return QString(); }
    void ClearMainLog() override { Refuse("reply handling cleared the main log"); }
    void SetButtonCaption(const QString&, bool) override { Refuse("reply handling changed the button"); }
    void ShowErasing(bool) override { Refuse("reply handling changed the erase notice"); }
    void SetFileButtonEnabled(bool) override { Refuse("reply handling changed the file button"); }
    void ShowStatus(int panel, const QString& text) override
    {
        if (panel != 3)
            FailCheck("reply handling wrote another status panel", panel);
        Record("status " + text.toStdString());
    }
    void ShowProgress(bool) override { Refuse("reply handling changed the progress bar"); }
    void SetProgressMaximum(int) override { Refuse("reply handling changed the progress bar"); }
    void SetProgressPosition(int) override { Refuse("reply handling changed the progress bar"); }
    bool TerminalPaneVisible() const override { return true; }
    void AppendLog(const QString& line) override
    {
        ++logLines;
        Record("log " + line.toStdString());
    }
    void CloseWindow() override { Refuse("reply handling closed the window"); }
    void ProcessPendingEvents() override { Refuse("reply handling ran pending events"); }

  private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
    int state_;
};

struct Run
{
    std::vector<std::string> calls;
    bool fault = false;
    bool timerStarted = false;
};

Run RouteLines(const QList<QByteArray>& lines, int state, bool shown, int pages)
{
    RecordingView view(state);
    FirmwareDownload download(view);
    download.SetErasePageCount(pages);
    FirmwareReplyTarget target(download);
    target.shown = shown;

    const QByteArray erase = QByteArray("ErasePage:") + QByteArray::number(pages).rightJustified(3, '0');
    RouteContext context;
    context.deviceName = "V-QX-HV55";
    context.loaderName = kLoaderName;
    context.sendCommand = [&](const QByteArray& command) {
        if (state != kDownloadWaitingForLoader || (command != erase && command != "Download Ready ?"))
            FailCheck("reply handling sent a command it must not send");
        view.calls.push_back("send " + command.toStdString());
    };
    context.setReplySeen = [&] { view.calls.push_back("reply seen"); };

    bool errorSeen = false;
    bool requestSeen = false;
    for (const QByteArray& line : lines) {
        const int before = view.logLines;
        RouteReply(line, SelectReplyMode(false, target), target, context);
        if (shown && view.logLines != before + 1)
            FailCheck("a loader reply is not logged exactly once", view.logLines - before);
        if (!shown && view.logLines != before)
            FailCheck("a reply reached the update while its window is hidden");
        errorSeen = errorSeen || line.contains(kErrorText);
        requestSeen = requestSeen || line.contains(kHexRequestText);
    }
    Run run{view.calls, download.DownloadFault(), download.tmAutoStart.isActive()};
    if (run.fault && !errorSeen)
        FailCheck("a fault without an \"error\" line");
    if (run.timerStarted && !requestSeen)
        FailCheck("the transfer timer started without the file request");
    download.Reset();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The update's timer needs an application object; one for the whole run.
    static int argc = 1;
    static char name[] = "fuzz_loader_reply";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* const app = new QCoreApplication(argc, argv);
    (void)app;

    if (size < kHeader)
        return 0;
    const int state = data[0] & 0x03;
    const bool shown = (data[0] & 0x04) != 0;
    const int pages = (data[1] * 256 + data[2]) % 1000;
    const QByteArray input(reinterpret_cast<const char*>(data + kHeader),
                           static_cast<qsizetype>(size - kHeader));
    QList<QByteArray> lines;
    for (const QByteArray& frame : input.split('\n'))
        lines.append(RenderReplyLine(frame));

    const Run first = RouteLines(lines, state, shown, pages);
    const Run second = RouteLines(lines, state, shown, pages);
    if (first.calls != second.calls || first.fault != second.fault ||
        first.timerStarted != second.timerStarted)
        FailCheck("the same replies gave other calls");
    return 0;
}
