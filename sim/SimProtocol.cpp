/*
 * Cuts the bytes a simulated device receives into command lines and builds the texts it answers
 * with. Feed hands bytes one at a time to Push, which keeps the unfinished line between calls, so
 * a line, or its CR LF, may be split over several reads. Without a delimiter only a repeated head
 * or the length limit ends a line inside Feed, and the caller has to collect the rest with
 * TakeQuietLine.
 */
#include "sim/SimProtocol.h"

#include <array>

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kReplyEnd[] = "\r\n";
constexpr char kFirmwareVersion[] = " Ver.1.00";
constexpr std::array<const char*, 3> kIdentificationCommands = {"V", "Ver", "Version"};

} // namespace

bool IsSimModel(const QByteArray& model)
{
    return model == modelNames[1] || model == modelNames[2];
}

std::optional<RecvDelimCode> ParseSimDelimiter(const QByteArray& word)
{
    // NONE has to be matched first, because a lookup result of kDelimNone below counts as an
    // unknown word.
    if (word == kNoDelimiterWord)
        return kDelimNone;
    const int code = DelimiterIndex(QString::fromLatin1(word));
    if (code == kDelimNone)
        return std::nullopt;
    return static_cast<RecvDelimCode>(code);
}

bool IsIdentificationRequest(const QByteArray& line)
{
    for (const char* command : kIdentificationCommands) {
        if (line == command)
            return true;
    }
    return false;
}

QByteArray IdentificationLine(const QByteArray& model)
{
    return ReplyLine(model + kFirmwareVersion);
}

QByteArray ReplyLine(const QByteArray& text)
{
    return text + kReplyEnd;
}

SimLineSplitter::SimLineSplitter(RecvDelimCode delimiter, bool stxHead)
    : delimiter_(delimiter), stxHead_(stxHead)
{
}

QList<QByteArray> SimLineSplitter::Feed(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    for (char byte : bytes)
        Push(byte, lines);
    return lines;
}

std::optional<QByteArray> SimLineSplitter::TakeQuietLine()
{
    // A head alone has begun a line, so it yields an empty line here rather than nothing.
    if (!EndsOnQuiet() || !begun_)
        return std::nullopt;
    QByteArray line = line_;
    Reset();
    return line;
}

void SimLineSplitter::Push(char byte, QList<QByteArray>& lines)
{
    if (byte == kStx && stxHead_ && !begun_) {
        begun_ = true; // the head: it opens the line but is not part of it
        return;
    }
    if (byte == kStx && stxHead_) {
        if (EndsOnQuiet())
            Complete(lines);
        else
            Reset();
        begun_ = true;
        return;
    }

    begun_ = true;
    switch (delimiter_) {
    case kDelimCrLf:
        // For "A", CR, LF the CR is first stored as text, then chopped once the LF shows it was
        // half of the delimiter.
        if (byte == kLf && line_.endsWith(kCr)) {
            line_.chop(1);
            Complete(lines);
            return;
        }
        break;
    case kDelimCr:
        if (byte == kCr) {
            Complete(lines);
            return;
        }
        break;
    case kDelimLf:
        if (byte == kLf) {
            Complete(lines);
            return;
        }
        break;
    case kDelimEtx:
        if (byte == kEtx) {
            Complete(lines);
            return;
        }
        break;
    case kDelimNone:
        break;
    }
    line_.append(byte);
    if (line_.size() >= kMaxLineBytes)
        Complete(lines);
}

void SimLineSplitter::Complete(QList<QByteArray>& lines)
{
    lines.append(line_);
    Reset();
}

void SimLineSplitter::Reset()
{
    line_.clear();
    begun_ = false;
}
