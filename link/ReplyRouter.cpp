/*
 * Sorts each reply line by the program's mode and passes it to that mode's handler, which looks
 * for fixed texts and calls the target or the context's callbacks. SelectReplyMode reads the
 * target's indicators; RouteReply acts on the mode it is given and keeps no state between lines.
 * Matching works on the raw bytes, and text is decoded only for display.
 */
#include "link/ReplyRouter.h"

#include "base/Cp932.h"

namespace {

constexpr char kHexRequest[] = "Please send [.hex] file";
constexpr char kErasePageNotice[] = "Erase Page No.";
constexpr char kLoaderError[] = "error";
constexpr char kDownloadReady[] = "Download Ready ?";
constexpr char kSetupRfRem[] = "Setup:RFREM";
constexpr char kSetupRfRch[] = "Setup:RFRCH";
constexpr char kRfStatus[] = "RF:";
constexpr char kKdata[] = "Kdata:";
constexpr char kKloadEnd[] = "Kload:End";
constexpr char kKsave[] = "Ksave";
constexpr char kDevNotice[] = "Dev:";
constexpr char kDidNotice[] = "DID:";

bool Contains(const QByteArray& line, const QByteArray& text)
{
    // An empty text is found in any line, so an unset device or loader name has to count as no
    // match.
    return !text.isEmpty() && line.contains(text);
}

QByteArray ErasePageCommand(int pages)
{
    // Pads to at least three digits: 7 gives "ErasePage:007", while 1234 keeps all four.
    return QByteArray("ErasePage:") + QByteArray::number(pages).rightJustified(3, '0');
}

void RouteDownload(const QByteArray& line, ReplyTarget& target, const RouteContext& context)
{
    if (Contains(line, context.loaderName)) {
        // In any other state the announcement is only logged; the branches below are skipped too,
        // even if the line also holds "error".
        if (target.DownloadState() == 1) {
            context.sendCommand(ErasePageCommand(target.ErasePageCount()));
            target.CloseVisibleMsgBox();
            target.ShowDownloadStatus(ReplyDisplayText(line));
            context.sendCommand(kDownloadReady);
            target.OnLoaderAnnounced();
        }
    } else if (line.contains(kErasePageNotice)) {
        target.ShowDownloadStatus(ReplyDisplayText(line));
    } else if (line.contains(kHexRequest)) {
        target.OnHexRequest();
    } else if (line.contains(kLoaderError)) {
        target.OnLoaderError(line);
    }
    target.AppendDownloadLog(ReplyDisplayText(line));
}

void RouteSetup(const QByteArray& line, ReplyTarget& target, const RouteContext& context)
{
    if (line.contains(kSetupRfRem))
        context.setReplySeen();
    if (line.contains(kSetupRfRch))
        context.setReplySeen();
    // A "Setup:RFREM" line does not start with "RF:", so it marks the reply seen and still reaches
    // HandleSetupReply.
    if (line.startsWith(kRfStatus))
        target.HandleRfStatus(line);
    else
        target.HandleSetupReply(line);
}

void RouteReadBack(const QByteArray& line, ReplyTarget& target, const RouteContext& context)
{
    if (line.startsWith(kKdata))
        target.HandleKeyLine(line);
    // The whole line must match: "Kload:End" with anything after it does not count.
    if (line == kKloadEnd)
        context.setReplySeen();
    target.AppendRecvLog(ReplyDisplayText(line));
}

void RouteNormal(const QByteArray& line, ReplyTarget& target, const RouteContext& context)
{
    if (line.startsWith(kKsave))
        context.setReplySeen();
    if (line.startsWith(kDevNotice))
        target.HandleKeyNotice(line);
    if (line.startsWith(kDidNotice))
        target.HandleKeyStepNotice(line);
    target.AppendRecvLog(ReplyDisplayText(line));
}

} // namespace

ReplyMode SelectReplyMode(bool portSearching, const ReplyTarget& target)
{
    // The order decides when several indicators are set: an open download window, for instance,
    // wins over setup mode.
    if (portSearching)
        return ReplyMode::PortSearch;
    if (target.DownloadWindowVisible())
        return ReplyMode::Download;
    if (target.SetupMode())
        return ReplyMode::Setup;
    if (target.ReadBackRunning())
        return ReplyMode::ReadBack;
    return ReplyMode::Normal;
}

void RouteReply(const QByteArray& line, ReplyMode mode, ReplyTarget& target, const RouteContext& context)
{
    switch (mode) {
    case ReplyMode::PortSearch:
        // The target gets the line before the reply is marked seen.
        target.OnSearchLine(line);
        if (Contains(line, context.deviceName) || Contains(line, context.loaderName))
            context.setReplySeen();
        break;
    case ReplyMode::Download:
        RouteDownload(line, target, context);
        break;
    case ReplyMode::Setup:
        RouteSetup(line, target, context);
        break;
    case ReplyMode::ReadBack:
        RouteReadBack(line, target, context);
        break;
    case ReplyMode::Normal:
        RouteNormal(line, target, context);
        break;
    }
}

QString ReplyDisplayText(const QByteArray& line)
{
    return FromCp932(line);
}
