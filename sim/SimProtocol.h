#pragma once
// The simulated device's side of the command framing: how it cuts the bytes it receives into command
// lines, and the fixed texts it answers with. Pure logic, no I/O, so every framing rule is testable
// without a pseudo-terminal.

#include <optional>

#include <QByteArray>
#include <QList>

#include "config/DeviceModel.h"
#include "link/Framing.h"

// The delimiter word for "no delimiter" on the simulator's command line and in its options.
inline constexpr char kNoDelimiterWord[] = "NONE";

// Without a delimiter a command line ends when the line has been quiet this long.
inline constexpr int kQuietLineMs = 50;

// The models the simulator can be: V-QX-PLNW and V-QX-HV55.
bool IsSimModel(const QByteArray& model);

// "CRLF", "CR", "LF", "ETX" or "NONE" (exact, case-sensitive); nothing for any other word.
std::optional<RecvDelimCode> ParseSimDelimiter(const QByteArray& word);

// True for the commands the device answers with its identification line: "V", "Ver", "Version".
bool IsIdentificationRequest(const QByteArray& line);

// The identification line for a model, e.g. "V-QX-HV55 Ver.1.00" followed by CR LF.
QByteArray IdentificationLine(const QByteArray& model);

// A reply text as the device sends it: the text followed by CR LF.
QByteArray ReplyLine(const QByteArray& text);

// Cuts received bytes into command lines. A line is text delimiter, or with stxHead STX text
// delimiter; the head and the delimiter are not part of the line. Without stxHead an STX is text like
// any other byte, so a head the device does not expect shows in the line. With the "CRLF" delimiter a
// line ends at CR LF only (a lone CR or LF is text); with "CR", "LF" or "ETX" at that one byte; with
// none only when the caller reports quiet time. With stxHead an STX inside a line starts a new one:
// the unfinished bytes before it are dropped, or, without a delimiter, they form a line of their own.
// A line that reaches kMaxLineBytes ends there, so no input can grow the buffer without bound.
class SimLineSplitter
{
  public:
    static constexpr int kMaxLineBytes = 8192;

    SimLineSplitter(RecvDelimCode delimiter, bool stxHead);

    // Takes received bytes and returns the lines they complete, in order.
    QList<QByteArray> Feed(const QByteArray& bytes);

    // A line has begun (a head or text byte arrived) and has not ended yet.
    bool HasPending() const { return begun_; }

    // Lines end on quiet time only without a delimiter.
    bool EndsOnQuiet() const { return delimiter_ == kDelimNone; }

    // The line has been quiet for kQuietLineMs: without a delimiter the pending line is complete.
    std::optional<QByteArray> TakeQuietLine();

  private:
    void Push(char byte, QList<QByteArray>& lines);
    void Complete(QList<QByteArray>& lines);
    void Reset();

    RecvDelimCode delimiter_;
    bool stxHead_;
    QByteArray line_;
    bool begun_ = false;
};
