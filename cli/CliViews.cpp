/*
 * Stands in for the windows of the device operations and the firmware update: each view turns the
 * calls it gets into events, lines, errors and progress on a CliOutput. Questions reach the
 * terminal only when confirmation was asked for and otherwise count as Yes. What a caller needs
 * afterwards stays in public fields, such as told, layoutWriteFailed and result, while onReplyLine
 * and onIdle pass news on at once. The views keep references to the output and the connection, so
 * both must outlive them.
 */
#include "cli/CliViews.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <QJsonObject>

#include "base/AtomicFile.h"
#include "cli/CliLink.h"
#include "cli/CliOutput.h"

namespace {

QString Key(const char* name)
{
    return QLatin1String(name);
}

// A message box's caption as the level of its message in JSON: the captions are window texts, the
// levels stable words.
bool IsWarningCaption(const QString& caption)
{
    // The whole caption must match; any other caption makes its message "info".
    return caption == QString::fromUtf8(kDeviceWarningCaption) ||
           caption == QString::fromUtf8(kDownloadWarningCaption);
}

QJsonObject MessageFields(const QString& caption, const QString& text)
{
    return {{Key("level"), IsWarningCaption(caption) ? QStringLiteral("warning") : QStringLiteral("info")},
            {Key("text"), text}};
}

// The firmware update's states as JSON words and as step lines.
struct DownloadStateName
{
    int state;
    const char* word;
    const char* text; // nullptr: no step line
};

// A state without a row here is stored by SetDownloadState but sends no event.
constexpr DownloadStateName kDownloadStateNames[] = {
    {kDownloadIdle, "idle", nullptr},
    {kDownloadWaitingForLoader, "waiting-for-loader", "waiting for the boot loader"},
    {kDownloadSending, "transfer", "sending the file"},
    {kDownloadCancelRequested, "stopping", "stopping the update"},
};

} // namespace

bool AskOnTerminal(const QString& caption, const QString& text)
{
    const QByteArray question = (caption + QStringLiteral(": ") + text + QStringLiteral(" [y/N] ")).toUtf8();
    std::fwrite(question.constData(), 1, static_cast<size_t>(question.size()), stderr);
    std::fflush(stderr);
    std::string answer;
    // End of input counts as No, so a run with confirmation but no stdin does not go ahead.
    if (!std::getline(std::cin, answer))
        return false;
    // Trimming and lower case let " YES " pass as "yes"; other words, an empty line included, mean
    // No.
    const QString word = QString::fromStdString(answer).trimmed().toLower();
    return word == QLatin1String("y") || word == QLatin1String("yes");
}

// ---- Device operations -------------------------------------------------------------------------------

CliDeviceView::CliDeviceView(CliOutput& output, CliConnection& connection, bool confirm)
    : output_(output), connection_(connection), confirm_(confirm)
{
    // Starts the key line count again for a read back, so a second one does not go on from the
    // first one's total. The lambda holds this without a context object, which works because the
    // sender is a member and goes away with the view.
    QObject::connect(&document, &TableDocument::operationChanged, [this] {
        if (document.ReadBackRunning())
            keyLinesRead_ = 0;
    });
}

bool CliDeviceView::CheckConnected()
{
    return connection_.Connect();
}

bool CliDeviceView::Ask(const QString& caption, const QString& text)
{
    // Without confirm_ the right side is not evaluated, so stdin is left unread.
    return !confirm_ || AskOnTerminal(caption, text);
}

void CliDeviceView::Tell(const QString& caption, const QString& text)
{
    // Every message is kept, whatever its caption. A warning then goes out twice, as an error and
    // as a message event; other messages only as the event.
    told << text;
    if (IsWarningCaption(caption))
        output_.Error(text);
    output_.Event(QStringLiteral("message"), MessageFields(caption, text));
}

void CliDeviceView::Log(const QString&)
{
    // The lines a sequence logs are lines it sends: --verbose shows them with every other line on
    // the wire.
}

void CliDeviceView::ReportProblem(const QString& text)
{
    output_.Error(text);
}

void CliDeviceView::ReportResult(const QString& text)
{
    output_.Line(QStringLiteral("proved"), {{Key("text"), text}}, text);
}

// The step equal to kKeyCount still belongs to the key rows; kKeyCount + 1 is the first one
// reported as entries.
void CliDeviceView::ShowProgress(int done, int total, const QString& what)
{
    // A register's steps: the key rows first, then the entries in use.
    output_.Progress(done, total, done <= kKeyCount ? QStringLiteral("key-rows") : QStringLiteral("entries"),
                     what);
}

bool CliDeviceView::WriteLayoutFile(const QString& path)
{
    // Leaving the file alone is a success to the caller, so the register is not reported as failed
    // for it.
    if (!writeLayout) {
        output_.Event(QStringLiteral("layout-not-written"), {{Key("path"), path}},
                      QStringLiteral("not written: %1 (the key table came from --layout)").arg(path));
        return true;
    }
    QString error;
    if (!WriteLayoutFileOf(document, path, &error)) {
        output_.Error(QStringLiteral("cannot write the layout file %1: %2").arg(path, error));
        // The flag outlasts the return value, and nothing in this class clears it again.
        layoutWriteFailed = true;
        return false;
    }
    output_.Event(QStringLiteral("layout-written"), {{Key("path"), path}},
                  QStringLiteral("written: ") + path);
    return true;
}

// The leading :: picks the free function; without it the method would call itself without end. The
// count goes up after the line is handled, once per call whatever the line holds, so the first
// line shows as 1.
void CliDeviceView::HandleKeyLine(const QByteArray& line)
{
    ::HandleKeyLine(line);
    ++keyLinesRead_;
    output_.Progress(keyLinesRead_, kKeyCount, QStringLiteral("key-lines"), QStringLiteral("key lines"));
}

void CliDeviceView::AppendRecvLog(const QString& line)
{
    // Calling an empty std::function throws, and setting this one is optional.
    if (onReplyLine)
        onReplyLine(line);
}

// ---- Firmware update ---------------------------------------------------------------------------------

CliFirmwareView::CliFirmwareView(CliOutput& output, CliConnection& connection, bool confirm,
                                 const QString& hexPath)
    : output_(output), connection_(connection), confirm_(confirm), hexPath_(hexPath)
{
}

bool CliFirmwareView::CheckConnected()
{
    return connection_.Connect();
}

bool CliFirmwareView::Ask(const QString& caption, const QString& text)
{
    return !confirm_ || AskOnTerminal(caption, text);
}

void CliFirmwareView::Tell(const QString& caption, const QString& text)
{
    // The update's result comes under its own caption; warnings come under others.
    if (caption == QLatin1String(kDownloadCaption))
        result = text;
    if (IsWarningCaption(caption))
        output_.Error(text);
    output_.Event(QStringLiteral("message"), MessageFields(caption, text));
}

// Only a change is reported: the same state set again sends no event and does not call onIdle.
// state_ is stored first, so code run from here already gets the new state from DownloadState().
void CliFirmwareView::SetDownloadState(int state)
{
    const bool changed = state != state_;
    state_ = state;
    if (changed) {
        for (const DownloadStateName& name : kDownloadStateNames) {
            if (name.state == state)
                output_.Event(QStringLiteral("state"), {{Key("state"), QLatin1String(name.word)}},
                              name.text ? QLatin1String(name.text) : QString());
        }
    }
    // Comes after the idle event, so that event is out before onIdle acts on the end of the
    // update.
    if (changed && state == kDownloadIdle && onIdle)
        onIdle();
}

void CliFirmwareView::ShowErasing(bool shown)
{
    if (shown)
        output_.Event(QStringLiteral("erasing"), {}, QLatin1String(kNowErasing));
}

void CliFirmwareView::ShowStatus(int panel, const QString& text)
{
    // Panel 2 sends nothing itself: its text becomes the label of the following
    // SetProgressPosition calls, until the next text replaces it.
    if (panel == 2) {
        address_ = text; // shown with the progress
        return;
    }
    if (!text.isEmpty())
        output_.Event(QStringLiteral("status"), {{Key("text"), text}}, text);
}

void CliFirmwareView::SetProgressPosition(int position)
{
    // The total is 0 until SetProgressMaximum has been called.
    output_.Progress(position, progressMaximum_, QStringLiteral("transfer"), address_);
}

void CliFirmwareView::AppendLog(const QString&)
{
    // The boot loader's lines: --verbose shows them with every other line on the wire; a failure
    // they tell of is reported when the update ends.
}
