/*
 * Trims, clips and parses short texts, and splits a byte buffer into lines. Cell trimming and
 * decimal parsing share one test for blank characters, so both ignore the same surroundings. The
 * functions that return a view copy nothing, so the caller's text must outlive the result.
 */
#include "base/FieldText.h"

#include <limits>

bool IsBlankOrControl(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x20 || (u >= 0x7F && u <= 0x9F);
}

namespace {

QStringView Trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

QString TrimCell(QStringView text)
{
    return Trimmed(text).toString();
}

QStringView ClipText(QStringView text, qsizetype maxLength)
{
    if (maxLength < 0)
        maxLength = 0;
    if (text.size() <= maxLength)
        return text;
    // The cut would fall between the halves of a pair, so the whole pair goes: a letter plus an
    // emoji, clipped to 2, keeps 1 unit.
    if (maxLength > 0 && text[maxLength - 1].isHighSurrogate())
        --maxLength;
    return text.first(maxLength);
}

QString ClippedCell(QStringView text, qsizetype maxLength)
{
    // Clipping can expose an inner blank: "AB CD" cut to 3 is "AB ", which the outer trim makes
    // "AB".
    return Trimmed(ClipText(Trimmed(text), maxLength)).toString();
}

QStringView ClippedMid(QStringView text, qsizetype from, qsizetype count)
{
    if (from < 0 || count <= 0 || from >= text.size())
        return {};
    return text.mid(from, qMin(count, text.size() - from));
}

std::optional<int> ParseDecimal(QStringView text)
{
    text = Trimmed(text);
    qsizetype begin = 0;
    const qsizetype end = text.size();
    bool negative = false;
    if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) {
        negative = text[begin] == u'-';
        ++begin;
    }
    if (begin == end)
        return std::nullopt;
    long long value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
        // One past the int maximum must pass until the sign is applied, because -2147483648 is
        // valid. Stopping here also keeps long digit strings from overflowing value.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

int ParseDecimalOr(QStringView text, int fallback)
{
    return ParseDecimal(text).value_or(fallback);
}

bool TextLines::Next(QByteArrayView* line)
{
    const qsizetype size = data_.size();
    if (pos_ >= size)
        return false;
    qsizetype end = pos_;
    while (end < size && data_[end] != '\r' && data_[end] != '\n')
        ++end;
    *line = data_.sliced(pos_, end - pos_);
    // CR LF counts as one end, so "a\r\n\nb" gives "a", an empty line and "b".
    if (end < size && data_[end] == '\r' && end + 1 < size && data_[end + 1] == '\n')
        pos_ = end + 2;
    else
        pos_ = end + 1;
    ++lineNumber_;
    return true;
}

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // For example, 'c' gives 2 + 10 = 12.
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}
