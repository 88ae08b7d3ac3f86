/*
 * Turns the link's wire events into marked text lines for one sink, decoding their bytes from
 * CP932 and clipping long lines on the way.
 */
#include "cli/CliWireTap.h"

#include <utility>

#include <QByteArray>

#include "base/Cp932.h"
#include "base/LogText.h"
#include "cli/CliOutput.h"
#include "link/Framing.h"
#include "link/ReplyLine.h"
#include "link/WireWatch.h"

namespace {

QString WireLine(const char* mark, const QByteArray& text)
{
    return QLatin1String(mark) + ClipLogLine(FromCp932(RenderReplyLine(text)));
}

} // namespace

void SetWireLog(std::function<void(const QString& line)> sink)
{
    // An empty sink must not be wrapped: the watcher would throw on its first event.
    if (!sink) {
        SetWireWatcher(nullptr);
        return;
    }
    // The watcher now owns the sink, so whatever the sink refers to must live until the log is
    // turned off.
    SetWireWatcher([sink = std::move(sink)](WireEvent event, const QByteArray& bytes) {
        switch (event) {
        case WireEvent::Sent:
            sink(WireLine(kWireSentMark, bytes));
            break;
        case WireEvent::SendFailed:
            sink(WireLine(kWireSentMark, bytes + " (not sent whole: the write failed)"));
            break;
        case WireEvent::Received:
            sink(WireLine(kWireReceivedMark, bytes));
            break;
        case WireEvent::Signal:
            // Only a lone kAck byte is shown by name; other signals appear as their own
            // characters.
            sink(QLatin1String(kWireReceivedMark) + (bytes == QByteArray(1, kAck) ? QStringLiteral("<ACK>")
                                                                                   : QString::fromLatin1(bytes)));
            break;
        }
    });
}
