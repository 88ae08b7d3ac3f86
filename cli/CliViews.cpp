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

} // namespace

bool AskOnTerminal(const QString& caption, const QString& text)
{
    const QByteArray question = (caption + QStringLiteral(": ") + text + QStringLiteral(" [y/N] ")).toUtf8();
    std::fwrite(question.constData(), 1, static_cast<size_t>(question.size()), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString word = QString::fromStdString(answer).trimmed().toLower();
    return word == QLatin1String("y") || word == QLatin1String("yes");
}

// ---- Device operations -------------------------------------------------------------------------------

CliDeviceView::CliDeviceView(CliOutput& output, CliConnection& connection, bool confirm)
    : output_(output), connection_(connection), confirm_(confirm)
{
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
    return !confirm_ || AskOnTerminal(caption, text);
}

void CliDeviceView::Tell(const QString& caption, const QString& text)
{
    told << text;
    output_.Event(QStringLiteral("message"), {{Key("caption"), caption}, {Key("text"), text}});
}

void CliDeviceView::Log(const QString& line)
{
    output_.Event(QStringLiteral("log"), {{Key("line"), line}});
}

void CliDeviceView::ReportProblem(const QString& text)
{
    output_.Error(text);
}

void CliDeviceView::ShowProgress(int done, int total, const QString& what)
{
    output_.Progress(done, total, what);
}

bool CliDeviceView::WriteLayoutFile(const QString& path)
{
    if (!writeLayout) {
        output_.Event(QStringLiteral("layout-not-written"), {{Key("path"), path}},
                      QStringLiteral("not written: %1 (the key table came from --layout)").arg(path));
        return true;
    }
    QString error;
    if (!WriteLayoutFileOf(document, path, &error)) {
        output_.Error(QStringLiteral("cannot write the layout file %1: %2").arg(path, error));
        layoutWriteFailed = true;
        return false;
    }
    output_.Event(QStringLiteral("layout-written"), {{Key("path"), path}},
                  QStringLiteral("written: ") + path);
    return true;
}

void CliDeviceView::HandleKeyLine(const QByteArray& line)
{
    ::HandleKeyLine(document, line);
    ++keyLinesRead_;
    output_.Progress(keyLinesRead_, kKeyCount, QStringLiteral("key lines"));
}

void CliDeviceView::AppendRecvLog(const QString& line)
{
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
    output_.Event(QStringLiteral("message"), {{Key("caption"), caption}, {Key("text"), text}});
}

void CliFirmwareView::SetDownloadState(int state)
{
    const bool changed = state != state_;
    state_ = state;
    if (changed)
        output_.Event(QStringLiteral("state"), {{Key("state"), state}});
    if (changed && state == kDownloadIdle && onIdle)
        onIdle();
}

void CliFirmwareView::ShowErasing(bool shown)
{
    if (shown)
        output_.Event(QStringLiteral("status"), {{Key("text"), QLatin1String(kNowErasing)}},
                      QLatin1String(kNowErasing));
}

void CliFirmwareView::ShowStatus(int panel, const QString& text)
{
    if (panel == 2) {
        address_ = text; // shown with the progress
        return;
    }
    if (!text.isEmpty())
        output_.Event(QStringLiteral("status"), {{Key("text"), text}}, text);
}

void CliFirmwareView::SetProgressPosition(int position)
{
    output_.Progress(position, progressMaximum_, address_);
}

void CliFirmwareView::AppendLog(const QString& line)
{
    output_.Event(QStringLiteral("log"), {{Key("line"), line}});
}
