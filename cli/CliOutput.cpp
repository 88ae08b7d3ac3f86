#include "cli/CliOutput.h"

#include <algorithm>

#include <QJsonDocument>

#include "cli/CliInterrupt.h"
#include "cli/CliOptions.h"

CliOutput::CliOutput(bool json, bool terminal, std::FILE* out, std::FILE* err)
    : json_(json), terminal_(terminal), out_(out), err_(err)
{
}

QString ProgressBarText(qint64 done, qint64 total, int width, const QString& label)
{
    const qint64 clampedTotal = std::max<qint64>(total, 1);
    const qint64 clampedDone = std::clamp<qint64>(done, 0, clampedTotal);
    const int filled = static_cast<int>(clampedDone * width / clampedTotal);
    const int percent = static_cast<int>(clampedDone * 100 / clampedTotal);
    return QStringLiteral("[%1%2] %3 % %4")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
        .arg(percent, 3)
        .arg(label);
}

void CliOutput::WriteJson(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    WriteBytes(out_, line);
}

void CliOutput::WriteText(std::FILE* stream, const QString& text)
{
    WriteBytes(stream, text.toUtf8() + '\n');
}

void CliOutput::WriteBytes(std::FILE* stream, const QByteArray& bytes)
{
    const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Nobody reads the results any more (a closed pipe): the run stops as on Ctrl+C.
    if ((std::fflush(stream) != 0 || written != static_cast<size_t>(bytes.size())) && stream == out_)
        CliInterrupt::RequestStop(kExitOutputGone);
}

void CliOutput::EndProgressLine()
{
    if (!progressShown_)
        return;
    std::fputs("\r\033[K", out_);
    progressShown_ = false;
}

void CliOutput::Event(const QString& kind, const QJsonObject& fields, const QString& text)
{
    if (json_) {
        QJsonObject object = fields;
        object.insert(QStringLiteral("event"), kind);
        WriteJson(object);
        return;
    }
    if (!terminal_ || text.isEmpty())
        return;
    EndProgressLine();
    WriteText(out_, text);
}

void CliOutput::Line(const QString& kind, const QJsonObject& fields, const QString& text)
{
    if (json_) {
        Event(kind, fields);
        return;
    }
    EndProgressLine();
    WriteText(out_, text);
}

void CliOutput::Progress(qint64 done, qint64 total, const QString& label)
{
    const int percent = static_cast<int>(std::clamp<qint64>(done, 0, std::max<qint64>(total, 1)) * 100 /
                                         std::max<qint64>(total, 1));
    if (json_) {
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        WriteJson({{QStringLiteral("event"), QStringLiteral("progress")},
                   {QStringLiteral("done"), done},
                   {QStringLiteral("total"), total},
                   {QStringLiteral("label"), label}});
        return;
    }
    if (!terminal_)
        return;
    const QByteArray bar = ProgressBarText(done, total, 40, label).toUtf8();
    WriteBytes(out_, "\r\033[K" + bar);
    progressShown_ = true;
}

void CliOutput::Error(const QString& text)
{
    if (firstError_.isEmpty())
        firstError_ = text;
    EndProgressLine();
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
        QJsonObject object = fields;
        object.insert(QStringLiteral("result"), result);
        object.insert(QStringLiteral("exit"), exit);
        if (!text.isEmpty())
            object.insert(QStringLiteral("message"), text);
        if (!firstError_.isEmpty())
            object.insert(QStringLiteral("error"), firstError_);
        WriteJson(object);
    } else {
        WriteText(out_, text.isEmpty() ? result : result + QStringLiteral(": ") + text);
    }
    return exit;
}
