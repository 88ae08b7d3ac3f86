#pragma once
// Small text rules shared by the table editor's readers and writers: decimal fields that read as a
// default when they are not a number, and the trimming of cell texts.

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Decimal number: surrounding blanks and control characters ignored, an optional sign, then only
// digits. Empty text, any other character, or a value outside int: no number.
std::optional<int> ParseDecimal(QStringView text);
int ParseDecimalOr(QStringView text, int fallback);

// 0 to 15 for an ASCII hex digit (either case), -1 for anything else.
int HexDigitValue(QChar c);

// A character that trimming removes: blanks and control characters (code <= 0x20, 0x7F to 0x9F).
bool IsBlankOrControl(QChar c);

// The text without leading and trailing blanks and control characters.
QString TrimCell(QStringView text);

// The first maxLength characters of text, never splitting a surrogate pair.
QStringView ClipText(QStringView text, qsizetype maxLength);

// A cell as the file readers keep it: trimmed, then clipped to maxLength characters, then trimmed
// again, so that writing it (trimmed) and reading it back gives the same text.
QString ClippedCell(QStringView text, qsizetype maxLength);

// Characters [from, from + count) of text, clipped to the text: never out of range, possibly
// shorter than count (empty when from is past the end).
QStringView ClippedMid(QStringView text, qsizetype from, qsizetype count);

// The lines of a file held in memory, one at a time. A line ends at CR LF, CR or LF; a last line
// without a line end counts; nothing follows the final line end.
class TextLines
{
  public:
    explicit TextLines(const QByteArray& data) : data_(data) {}
    // The next line without its line end; false when there is none.
    bool Next(QByteArrayView* line);
    // 1-based number of the line that Next gave last.
    int LineNumber() const { return lineNumber_; }

  private:
    QByteArrayView data_;
    qsizetype pos_ = 0;
    int lineNumber_ = 0;
};
