#pragma once
// What vqx-cli prints. Standard output carries the result only: in the human form the data a command
// reads (ports, the identification, reply lines) and the final line; with --json one compact JSON
// object per line, events ({"event":...}) and last the result ({"result":...,"exit":N,...}), each with
// "format". Standard error carries the errors, in plain words, and (when it is a terminal) a progress
// bar and the step lines; with --verbose also the lines on the wire. --quiet leaves errors and the
// result only.

#include <cstdio>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "cli/CliOptions.h"

// The version of the JSON objects' layout, in their "format" field; it changes only when a field
// changes its meaning or goes away.
inline constexpr int kJsonFormat = 1;

// Marks of a line on the wire in the --verbose log (the sent mark is the service log's).
inline constexpr char kWireSentMark[] = "> ";
inline constexpr char kWireReceivedMark[] = "< ";

class CliOutput
{
  public:
    // errTerminal: stderr is a terminal, so progress and step lines are shown there.
    CliOutput(bool json, CliVerbosity verbosity, bool errTerminal, std::FILE* out = stdout,
              std::FILE* err = stderr);

    bool Json() const { return json_; }
    bool Verbose() const { return verbosity_ == CliVerbosity::Verbose; }

    // A step of the run: a JSON event, or its text as a step line on stderr. None with --quiet.
    void Event(const QString& kind, const QJsonObject& fields, const QString& text = QString());
    // Progress of a sequence in its stage ("key-rows", "transfer", ...): a bar that rewrites itself on
    // stderr, or a JSON event when the whole percentage changes. None with --quiet.
    void Progress(qint64 done, qint64 total, const QString& stage, const QString& label);
    // Data the command reads (ports, the identification, reply lines): a line on stdout, or a JSON
    // event of the given kind. Part of the result: shown with --quiet too.
    void Line(const QString& kind, const QJsonObject& fields, const QString& text);
    // A line on the wire, already marked as sent or received; stderr, with --verbose only.
    void Wire(const QString& line);
    // A problem in plain words on stderr (and the result's "error" in JSON when the run fails).
    void Error(const QString& text);
    // The last line: result word, exit status and the details; returns exit.
    int Finish(const QString& result, int exit, const QString& text, const QJsonObject& fields = {});

  private:
    bool Quiet() const { return verbosity_ == CliVerbosity::Quiet; }
    void EndProgressLine();
    void WriteJson(QJsonObject object);
    void WriteText(std::FILE* stream, const QString& text);
    // A failed write to standard output asks the run to stop.
    void WriteBytes(std::FILE* stream, const QByteArray& bytes);

    bool json_;
    CliVerbosity verbosity_;
    bool errTerminal_;
    std::FILE* out_;
    std::FILE* err_;
    bool progressShown_ = false;
    int lastPercent_ = -1;
    QString lastStage_;
    QString firstError_;
};

// "[#####.....]  42 % label", width characters of bar.
QString ProgressBarText(qint64 done, qint64 total, int width, const QString& label);

// The "error" of a failed run's JSON result when nothing was reported on stderr: a sentence for the
// result word.
QString ResultErrorText(const QString& result);
