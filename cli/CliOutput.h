#pragma once
// What vqx-cli prints. Human-readable by default: on a terminal a progress bar and the steps, then
// the final line; when stdout is not a terminal nothing but the final line. With --json one compact
// JSON object per line: events ({"event":...}) and last the result ({"result":...,"exit":N,...}).
// Errors go to stderr in plain words in both forms.

#include <cstdio>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class CliOutput
{
  public:
    CliOutput(bool json, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr);

    bool Json() const { return json_; }

    // An event: a JSON line, or (on a terminal) its text as a line of its own.
    void Event(const QString& kind, const QJsonObject& fields, const QString& text = QString());
    // Progress of a sequence; a bar that rewrites itself on a terminal, an event in JSON (only when
    // the whole percentage changes), nothing otherwise.
    void Progress(qint64 done, qint64 total, const QString& label);
    // A line the user always sees on stdout in the human form (ports, replies, the identification);
    // an event of the given kind in JSON.
    void Line(const QString& kind, const QJsonObject& fields, const QString& text);
    // A problem in plain words on stderr (and into the result in JSON).
    void Error(const QString& text);
    // The last line: result word, exit status and the details; returns exit.
    int Finish(const QString& result, int exit, const QString& text, const QJsonObject& fields = {});

  private:
    void EndProgressLine();
    void WriteJson(const QJsonObject& object);
    void WriteText(std::FILE* stream, const QString& text);
    // A failed write to standard output asks the run to stop.
    void WriteBytes(std::FILE* stream, const QByteArray& bytes);

    bool json_;
    bool terminal_;
    std::FILE* out_;
    std::FILE* err_;
    bool progressShown_ = false;
    int lastPercent_ = -1;
    QString firstError_;
};

// "[#####.....]  42 % label", width characters of bar.
QString ProgressBarText(qint64 done, qint64 total, int width, const QString& label);
