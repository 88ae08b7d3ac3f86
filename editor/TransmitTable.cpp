/*
 * Formats the data fields of a transmit entry as text, clears the table and divides the grid width
 * between two columns. TwdPiece builds on EncodeTwd, and the number pieces go through a bounded
 * buffer, so an unexpected value cannot write past it.
 */
#include "editor/TransmitTable.h"

#include <algorithm>
#include <cstdio>

namespace {

QByteArray Formatted(const char* format, int a)
{
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, format, a);
    return QByteArray(buffer, qBound(0, n, int(sizeof buffer) - 1));
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

void TransmitTableData::Clear()
{
    for (TransmitEntry& record : records)
        record = TransmitEntry{};
    for (TransmitCells& cell : cells)
        cell = TransmitCells{};
}

QByteArray EncodeTwd(const TransmitEntry& entry)
{
    // Twb may exceed the array, so it is capped before it serves as an index limit.
    const int count = std::min(entry.Twb, kTwdCapacity);
    if (count <= 0)
        return {};
    QByteArray text;
    text.reserve(count + 1);
    for (int j = 0; j < count; ++j)
        text.append(kHexDigits[entry.Twd[j] & 0x0F]);
    // Keeps the length even: Twb 3 with digits 1, 10, 15 gives "1AF", then "1AFF".
    if (count % 2 != 0)
        text.append(text.back());
    return text;
}

QByteArray TwcPiece(const TransmitEntry& entry)
{
    return Formatted("Twc:%03d", entry.Twc);
}

QByteArray TwbPiece(const TransmitEntry& entry)
{
    return Formatted("Twb:%03d", entry.Twb);
}

QByteArray TwrPiece(const TransmitEntry& entry)
{
    return Formatted("Twr:%03d", entry.Twr);
}

QByteArray TwpPiece(const TransmitEntry& entry, int k, char separator)
{
    if (k < 0 || k >= kTwpPairCount)
        return {};
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "Twp:%01X:%05d%c%06d", static_cast<unsigned>(k),
                                entry.TwpFirst[k], separator, entry.TwpSecond[k]);
    return QByteArray(buffer, qBound(0, n, int(sizeof buffer) - 1));
}

QByteArray TwdPiece(const TransmitEntry& entry)
{
    return QByteArray("Twd:") + EncodeTwd(entry);
}

// k must be 0 to 15; unlike TwpPiece, this does not check it.
bool IsEndingTwpPair(const TransmitEntry& entry, int k)
{
    return entry.TwpFirst[k] == 0 && entry.TwpSecond[k] == 0;
}

TransmitColumnWidths FitTransmitColumns(int gridWidth, int col0Width)
{
    const int free = std::max(0, gridWidth - col0Width - 25);
    TransmitColumnWidths widths;
    // Dividing first leaves the remainder to Result: grid 502 and fixed 200 give free 277,
    // Comments 110 and Result 167.
    widths.comments = (free / 5) * 2;
    widths.result = free - widths.comments;
    return widths;
}

int FitCommentsWidth(int gridWidth, int col0Width)
{
    return FitTransmitColumns(gridWidth, col0Width).comments;
}
