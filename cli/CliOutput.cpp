/*
 * Sends each kind of output to its stream in its form: plain text, or one JSON object per line on
 * standard output. Event and Progress write nothing under --quiet, while Line, Error and Finish
 * still do. The methods that write text lines first clear a progress bar left on the screen, so
 * that the line does not run into it. Error keeps its first text, which Finish puts into the JSON
 * result of a failed run; Finish therefore comes last.
 */
#include "cli/CliOutput.h"

#include <algorithm>
#include <iterator>

#include <QJsonDocument>

#include "cli/CliInterrupt.h"

CliOutput::CliOutput(bool json, CliVerbosity verbosity, bool errTerminal, std::FILE* out, std::FILE* err)
    : json_(json), verbosity_(verbosity), errTerminal_(errTerminal), out_(out), err_(err)
{
}

QString ProgressBarText(qint64 done, qint64 total, int width, const QString& label)
{
    // A total of 0 or less counts as 1, which avoids a division by zero. done is held between 0
    // and that total, so the bar cannot outgrow its width.
    const qint64 clampedTotal = std::max<qint64>(total, 1);
    const qint64 clampedDone = std::clamp<qint64>(done, 0, clampedTotal);
    // Rounded down: 199 of 200 at width 40 gives 39 marks and 99 %.
    const int filled = static_cast<int>(clampedDone * width / clampedTotal);
    const int percent = static_cast<int>(clampedDone * 100 / clampedTotal);
    return QStringLiteral("[%1%2] %3 % %4")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
        .arg(percent, 3)
        .arg(label);
}

QString ResultErrorText(const QString& result)
{
    // A word that is not listed still gives a sentence: the fallback below puts the word itself at
    // its end.
    static constexpr struct
    {
        const char* result;
        const char* text;
    } kTexts[] = {
        {"no-device", "no device answered"},
        {"wrong-device", "the device on the port is not the model asked for"},
        {"bad-input", "an input could not be used"},
        {"nothing-to-send", "there was nothing to send"},
        {"unacknowledged", "the device did not acknowledge every line"},
        {"unanswered", "a text got neither an acknowledgement nor a reply"},
        {"interrupted", "stopped by a signal"},
        {"declined", "declined at the question"},
        {"refused", "the port is held by another operation"},
        {"broken-off", "the device stopped acknowledging; the rest was not sent"},
        {"write-failed", "the file could not be written"},
        {"failed", "the operation failed"},
    };
    const auto* found = std::find_if(std::begin(kTexts), std::end(kTexts), [&](const auto& entry) {
        return result == QLatin1String(entry.result);
    });
    return found != std::end(kTexts) ? QLatin1String(found->text)
                                     : QStringLiteral("the run ended: ") + result;
}

void CliOutput::WriteJson(QJsonObject object)
{
    object.insert(QStringLiteral("format"), kJsonFormat);
    WriteBytes(out_, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void CliOutput::WriteText(std::FILE* stream, const QString& text)
{
    WriteBytes(stream, text.toUtf8() + '\n');
}

void CliOutput::WriteBytes(std::FILE* stream, const QByteArray& bytes)
{
    // Flushed after each write, so that a reader gets the line at once and a closed pipe shows
    // here, not at the end of the run. A failed write to stderr is ignored.
    const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Nobody reads the results any more (a closed pipe): the run stops as on Ctrl+C.
    if ((std::fflush(stream) != 0 || written != static_cast<size_t>(bytes.size())) && stream == out_)
        CliInterrupt::RequestStop(kExitOutputGone);
}

void CliOutput::EndProgressLine()
{
    // Only a bar that was drawn is erased, so this sends no escape sequence to a stderr that is
    // not a terminal.
    if (!progressShown_)
        return;
    WriteBytes(err_, "\r\033[K");
    progressShown_ = false;
}

void CliOutput::Event(const QString& kind, const QJsonObject& fields, const QString& text)
{
    if (Quiet())
        return;
    if (json_) {
        // insert replaces a field of the same name, so kind decides the event name even if fields
        // brings its own.
        QJsonObject object = fields;
        object.insert(QStringLiteral("event"), kind);
        WriteJson(object);
        return;
    }
    // An event without text shows up in JSON only.
    if (!errTerminal_ || text.isEmpty())
        return;
    EndProgressLine();
    WriteText(err_, text);
}

void CliOutput::Line(const QString& kind, const QJsonObject& fields, const QString& text)
{
    if (json_) {
        QJsonObject object = fields;
        object.insert(QStringLiteral("event"), kind);
        WriteJson(object);
        return;
    }
    // stdout and stderr may be the same terminal: the bar goes before the line.
    EndProgressLine();
    WriteText(out_, text);
}

void CliOutput::Progress(qint64 done, qint64 total, const QString& stage, const QString& label)
{
    if (Quiet())
        return;
    const qint64 shownTotal = std::max<qint64>(total, 1);
    const int percent = static_cast<int>(std::clamp<qint64>(done, 0, shownTotal) * 100 / shownTotal);
    if (json_) {
        // lastPercent_ starts at -1, so the first call is written. With a total of 200, done 0
        // gives an event, 1 is still 0 % and gives none, and 2 gives the next at 1 %. A new stage
        // is written even at an unchanged percentage.
        if (percent == lastPercent_ && stage == lastStage_)
            return;
        lastPercent_ = percent;
        lastStage_ = stage;
        WriteJson({{QStringLiteral("event"), QStringLiteral("progress")},
                   {QStringLiteral("stage"), stage},
                   {QStringLiteral("done"), done},
                   {QStringLiteral("total"), total},
                   {QStringLiteral("label"), label}});
        return;
    }
    if (!errTerminal_)
        return;
    // There is no newline, so the next call can return to the first column and draw over this bar.
    WriteBytes(err_, "\r\033[K" + ProgressBarText(done, total, 40, label).toUtf8());
    progressShown_ = true;
}

void CliOutput::Wire(const QString& line)
{
    if (!Verbose())
        return;
    EndProgressLine();
    WriteText(err_, line);
}

void CliOutput::Error(const QString& text)
{
    // Later problems go to stderr only.
    if (firstError_.isEmpty())
        firstError_ = text;
    EndProgressLine();
    // Results still in the buffer go out before the error, which keeps the order when both streams
    // share a terminal.
    std::fflush(out_);
    WriteText(err_, QStringLiteral("vqx-cli: ") + text);
}

int CliOutput::Finish(const QString& result, int exit, const QString& text, const QJsonObject& fields)
{
    // A stopped run tells which signal stopped it.
    if (exit == kExitInterrupted)
        exit = CliInterrupt::ExitStatus();
    EndProgressLine();
    if (json_) {
        // The caller's fields go in first, so the entries set below overwrite any of the same
        // name.
        QJsonObject object = fields;
        object.insert(QStringLiteral("result"), result);
        object.insert(QStringLiteral("exit"), exit);
        if (!text.isEmpty())
            object.insert(QStringLiteral("message"), text);
        // Warnings of a run that succeeded are no error of its result.
        if (exit != kExitOk)
            object.insert(QStringLiteral("error"),
                          firstError_.isEmpty() ? ResultErrorText(result) : firstError_);
        WriteJson(object);
    } else {
        WriteText(out_, text.isEmpty() ? result : result + QStringLiteral(": ") + text);
    }
    return exit;
}
