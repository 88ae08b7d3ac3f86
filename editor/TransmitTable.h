#pragma once
// The transmit table: 200 numbered transmit entries, each a data record (Twc, Twb, Twr, 16 Twp
// pairs, the Twd digits) and four text cells (Comments, Result, Carry, Frames). Also the text
// pieces of the data fields, shared by the table file and the device commands.

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QString>

constexpr int kTransmitEntryCount = 200, kTwpPairCount = 16, kTwdCapacity = 4096;

struct TransmitEntry
{
    int32_t Twc = 0; // 0: not in use
    int32_t Twb = 0; // number of Twd digits in use
    int32_t Twr = 0;
    std::array<int32_t, kTwpPairCount> TwpFirst{};
    std::array<int32_t, kTwpPairCount> TwpSecond{};
    std::array<uint8_t, kTwdCapacity> Twd{}; // one hex digit (0 to 15) each
};

// The grid columns 1 to 4 of one entry.
struct TransmitCells
{
    QString Comments, Result, Carry, Frames;
};

// Entry n (1 to 200) is element n - 1. About 850 KB: callers allocate it on the heap.
struct TransmitTableData
{
    std::array<TransmitEntry, kTransmitEntryCount> records;
    std::array<TransmitCells, kTransmitEntryCount> cells;
    // Every cell empty, every record zeroed.
    void Clear();
};

// The first Twb digits of Twd as upper-case hex characters (each digit's low four bits), the last
// one once more when Twb is odd. Twb <= 0 gives an empty text; Twb above 4096 counts as 4096.
QByteArray EncodeTwd(const TransmitEntry& entry);

// "Twc:%03d", "Twb:%03d", "Twr:%03d".
QByteArray TwcPiece(const TransmitEntry& entry);
QByteArray TwbPiece(const TransmitEntry& entry);
QByteArray TwrPiece(const TransmitEntry& entry);
// "Twp:%01X:%05d<separator>%06d" for pair k (0 to 15; any other k gives an empty text): the
// separator is a blank in the table file, a comma on the wire.
QByteArray TwpPiece(const TransmitEntry& entry, int k, char separator);
// "Twd:" + EncodeTwd(entry).
QByteArray TwdPiece(const TransmitEntry& entry);

// A Twp pair whose two values are both 0 ends the list of pairs.
bool IsEndingTwpPair(const TransmitEntry& entry, int k);

// Widths of the Comments and Result columns for a grid and the width of its fixed columns (the
// number, Carry and Frames, so that all of them stay in sight): free := grid - fixed - 25;
// Comments := (free / 5) * 2; Result := free - Comments. A negative free width counts as 0.
struct TransmitColumnWidths
{
    int comments = 0;
    int result = 0;
};
TransmitColumnWidths FitTransmitColumns(int gridWidth, int col0Width);
int FitCommentsWidth(int gridWidth, int col0Width);
