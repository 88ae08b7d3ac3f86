/*
 * Turns the key table into text and back, line by line. The writer closes each field with a comma,
 * and the reader stores a field only on reaching that comma. Both pass the key count through the
 * same range check. The reader works on raw bytes to recognise lines and on decoded text to cut
 * out fields.
 */
#include "editor/LayoutFile.h"

#include <cstdio>

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kRemKeyMark[] = "REM_T";
constexpr int kRemKeyWithoutCount = 70;

int RemKeyFromHeading(const QString& heading)
{
    const qsizetype p = heading.indexOf(QLatin1String(kRemKeyMark));
    if (p < 0)
        return kRemKeyWithoutCount;
    // sizeof counts the terminating zero, so 1 comes off: "REM_T27" gives 27, and "REM_T00" gives
    // 70 through the range check.
    return LayoutFileKeyCount(
        ParseDecimalOr(ClippedMid(heading, p + qsizetype(sizeof kRemKeyMark) - 1, 2), kRemKeyWithoutCount));
}

// Step 1 starts at character 6, just after "[01]," as written. A key number of more than two
// digits ("[100],") moves it to just after its bracket and comma.
qsizetype FirstFieldStart(const QString& line)
{
    constexpr qsizetype kFixedStart = 5;
    const qsizetype comma = line.indexOf(u',');
    // "[01]," has its comma at 4 and keeps the fixed start 5; "[100]," has it at 5 and starts at
    // 6.
    if (comma > kFixedStart - 1 && line[comma - 1] == u']')
        return comma + 1;
    // Never start inside a bad byte pair that was kept: its second byte alone reads otherwise.
    return InsideKeptPair(line, kFixedStart) ? kFixedStart + 1 : kFixedStart;
}

void ReadKeyLine(const QString& line, std::array<QString, kStepCount>& steps)
{
    int step = 0;
    qsizetype top = FirstFieldStart(line);
    for (qsizetype i = top; i < line.size() && step < kStepCount; ++i) {
        if (line[i] == u',') {
            steps[static_cast<size_t>(step++)] =
                ClippedCell(QStringView(line).sliced(top, i - top), kMaxKeyCellLength);
            top = i + 1;
        }
    }
}

QString LogLine(const QString& line)
{
    return ClipText(line, kMaxLayoutLogLineLength).toString();
}

} // namespace

int LayoutFileKeyCount(int remKey)
{
    return remKey >= 1 && remKey <= kKeyCount ? remKey : kRemKeyWithoutCount;
}

QByteArray FormatLayoutFile(const KeyTableData& keys)
{
    char text[48];
    int length = std::snprintf(text, sizeof text, "%s : %s%02d", kLayoutFileHeading, kRemKeyMark,
                               LayoutFileKeyCount(keys.remKey));
    // snprintf returns the untruncated length, or a negative value on failure; the bound keeps the
    // copy inside the buffer.
    QByteArray file(text, qBound(0, length, int(sizeof text) - 1));
    file += kLineEnd;
    for (int r = 1; r <= kKeyCount; ++r) {
        length = std::snprintf(text, sizeof text, "[%02d]", r);
        file.append(text, qBound(0, length, int(sizeof text) - 1));
        for (const QString& cell : keys.cells[static_cast<size_t>(r - 1)])
            file += ',' + ToCp932KeepingBytes(TrimCell(cell));
        file += ',';
        file += kLineEnd;
    }
    return file;
}

LayoutParseResult ParseLayoutFile(const QByteArray& data, KeyTableData& keys, bool serviceMode)
{
    LayoutParseResult result;
    TextLines lines(data);
    QByteArrayView line;
    if (!lines.Next(&line))
        return result;
    const QString heading = FromCp932KeepingBytes(line.toByteArray());
    if (serviceMode)
        result.serviceLog.append(LogLine(heading));
    if (!line.startsWith(QByteArrayView(kLayoutFileHeading)))
        return result;

    result.headingOk = true;
    keys.remKey = RemKeyFromHeading(heading);
    // Needed because a key line writes only the fields it holds; older steps would otherwise
    // remain.
    keys.ClearCells();

    // The count is tested first, so no line is taken after key 70. Keys fill by position; the
    // number in the brackets is not read.
    for (int r = 1; r <= kKeyCount && lines.Next(&line); ++r) {
        const QString text = FromCp932KeepingBytes(line.toByteArray());
        if (serviceMode)
            result.serviceLog.append(LogLine(text));
        if (!line.startsWith('['))
            break;
        ReadKeyLine(text, keys.cells[static_cast<size_t>(r - 1)]);
        ++result.keysRead;
    }
    return result;
}
