/*
 * Turns the bytes of a HEX file into an erase page count, a list of lines to send and a verdict on
 * those lines. CountErasePagesIn scans the raw bytes on its own, while the list from CutHexLines
 * feeds both LinesToSend and CheckHexRecords. Those two ask ClassifyHexLine where the image ends,
 * so a passing check stops at the same line as the sending. Nothing is kept between calls.
 */
#include "firmware/HexFile.h"

#include "base/FieldText.h"

namespace {

constexpr char kColon = ':';
constexpr int kPageSize = 1024;
// ":" + count (2) + address (4) + type (2) + 255 data bytes (510) + checksum (2).
constexpr qsizetype kMaxRecordLength = 1 + 2 + 4 + 2 + 510 + 2;

int HexDigit(char c)
{
    return HexDigitValue(QLatin1Char(c));
}

// count characters from position from (0-based) as a hexadecimal number; 0 when they are not one
// or the data ends first.
int HexField(const QByteArray& data, qsizetype from, int count)
{
    if (from < 0 || from + count > data.size())
        return 0;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = HexDigit(data[from + i]);
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

// Characters at 1-based positions from..to of line, as far as the line reaches.
QByteArray Positions(const QByteArray& line, qsizetype from, qsizetype to)
{
    return line.mid(from - 1, to - from + 1);
}

} // namespace

ErasePages CountErasePagesIn(const QByteArray& data)
{
    ErasePages result;
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        if (data[i] != kColon) {
            ++i;
            continue;
        }
        // Offsets of positions 2 .. 13 relative to the ":" at position 1.
        if (i + 2 >= size)
            break;
        if (data[i + 1] == '0' && data[i + 2] == '0')
            break;
        if (i + 8 >= size)
            break;
        if (data[i + 8] == '4') {
            if (i + 12 >= size)
                break;
            result.upper = HexField(data, i + 9, 4);
            // Lands on the last digit read, not past it; the scan then walks over the rest of the
            // record to the next ":".
            i += 12;
        } else if (data[i + 8] == '0') {
            result.last = HexField(data, i + 3, 4);
            i += 6;
        } else {
            ++i;
        }
    }
    // A last address of 0x2BF0 is 11248, and 11248 / 1024 is 10, so 11 pages; the highest possible
    // address, 0xFFFF, gives 64.
    result.pages = result.last / kPageSize + 1;
    return result;
}

QString ErasePageSummary(const ErasePages& count)
{
    return QString::asprintf("LastAdrs[0x%04X:%04X] ErasePage:%03d", static_cast<unsigned>(count.upper),
                             static_cast<unsigned>(count.last), count.pages);
}

QList<HexLine> CutHexLines(const QByteArray& data)
{
    QList<HexLine> lines;
    qsizetype i = 0;
    const qsizetype size = data.size();
    while (i < size) {
        if (data[i] == '\n') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        lines.append({data.mid(i, end - i), end});
        // Steps over the CR or LF that ended the line. In "AB\r\nCD" the first line ends at offset
        // 2, i becomes 3, and the LF there is skipped instead of making an empty line.
        i = end + 1;
    }
    return lines;
}

HexLineKind ClassifyHexLine(const QByteArray& line)
{
    // The end text is looked for anywhere in the line and before the other kinds, so it wins over
    // them.
    if (line.contains(kHexEndRecord))
        return HexLineKind::End;
    if (line.contains(kHexUpperRecord))
        return HexLineKind::Upper;
    if (line.size() >= 9 && line[8] == '0')
        return HexLineKind::Data;
    return HexLineKind::Other;
}

QByteArray HexUpperText(const QByteArray& line)
{
    return QByteArray("0x") + Positions(line, 10, 13);
}

QByteArray HexAddressText(const QByteArray& upperText, const QByteArray& line)
{
    return upperText + kColon + Positions(line, 4, 7);
}

QList<HexLine> LinesToSend(const QList<HexLine>& lines)
{
    QList<HexLine> sent;
    for (const HexLine& line : lines) {
        sent.append(line);
        if (ClassifyHexLine(line.text) == HexLineKind::End)
            break;
    }
    return sent;
}

namespace {

// Returns an empty string for a good record, otherwise the first problem found. The line must not
// be empty, since its first character is read at once; CheckHexRecords skips empty lines
// beforehand.
QString CheckRecord(const QByteArray& line)
{
    if (line[0] != kColon)
        return QStringLiteral("does not start with \":\"");
    if (line.size() > kMaxRecordLength)
        return QStringLiteral("is %1 characters long; a record has at most %2")
            .arg(line.size())
            .arg(kMaxRecordLength);
    // Once this loop has passed, a 0 from HexField below is a real value, not its answer for bad
    // digits.
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (HexDigit(line[i]) < 0)
            return QStringLiteral("character %1 is not a hexadecimal digit").arg(i + 1);
    }
    const qsizetype digits = line.size() - 1;
    if (digits % 2 != 0)
        return QStringLiteral("has an odd number of hexadecimal digits");
    // The least a record holds is five bytes: count, two for the address, type and checksum. Past
    // this test bytes - 5 cannot be negative.
    if (digits < 10)
        return QStringLiteral("is too short for a record");
    const int count = HexField(line, 1, 2);
    const qsizetype bytes = digits / 2;
    if (bytes != count + 5)
        return QStringLiteral("byte count %1 does not match its %2 data bytes").arg(count).arg(bytes - 5);
    const int type = HexField(line, 7, 2);
    if (type > 5)
        return QStringLiteral("record type %1 is unknown").arg(QString::fromLatin1(line.mid(7, 2)));
    // All bytes, checksum included, must add up to 0 modulo 256: in ":00000001FF", 0x01 + 0xFF is
    // 0x100, whose low byte is 0.
    int sum = 0;
    for (qsizetype b = 0; b < bytes; ++b)
        sum += HexField(line, 1 + 2 * b, 2);
    if ((sum & 0xFF) != 0)
        return QStringLiteral("checksum is wrong");
    return QString();
}

} // namespace

HexCheck CheckHexRecords(const QList<HexLine>& lines)
{
    int number = 0;
    for (const HexLine& line : lines) {
        ++number;
        if (line.text.isEmpty())
            continue;
        const QString problem = CheckRecord(line.text);
        if (!problem.isEmpty())
            return {number, problem};
        // The sender recognises the end by this exact text; a record that ends the image in any
        // other spelling would let lines after it go out.
        if (ClassifyHexLine(line.text) == HexLineKind::End)
            return {};
        // ":00000101FE" gets here: its count and checksum are right and its type is 01, but its
        // address is not 0000, so it is not the exact end text.
        if (HexField(line.text, 7, 2) == 1)
            return {number,
                    QStringLiteral("end record is not written \"%1\"").arg(QLatin1String(kHexEndRecord))};
    }
    // Names the line after the last one: 4 for three lines, 1 for an empty list.
    return {number + 1, QStringLiteral("the end record \"%1\" is missing").arg(QLatin1String(kHexEndRecord))};
}

QString HexCheckMessage(const HexCheck& check)
{
    return QStringLiteral("Line %1: %2").arg(check.lineNumber).arg(check.problem);
}
