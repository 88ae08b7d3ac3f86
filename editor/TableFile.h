#pragma once
// The table file (".Csv"): the whole transmit table as CP932 text with CR LF line ends, a heading
// line "V-QX7 Table File" and one line per entry. Writer and reader work on data; the caller reads
// and writes the file and shows the messages.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "editor/TransmitTable.h"

inline constexpr char kTableFileHeading[] = "V-QX7 Table File";
// The warning for a file whose first line is not the heading (UTF-8).
inline constexpr char kNotTableFileWarning[] = "V-QX7のテーブルファイルでは有りません。";

// Longest Carry, Frames, Comments or Result text the reader keeps; a longer cell is cut there.
inline constexpr qsizetype kMaxTableCellLength = 256;
// Longest line the reader puts into the service log; a longer one is cut there.
inline constexpr qsizetype kMaxServiceLogLineLength = 1024;

// The heading line and 200 entry lines "[%03d],Carry,Frames,Comments,Result,Twc:...,Twb:...,
// Twr:...,Twp:0:... (16 pairs, blank separator),Twd:...," each ended by CR LF. Cell texts are
// trimmed and converted to CP932; a byte the reader kept as it was (not CP932) is written back
// unchanged, any other character CP932 lacks becomes '?'.
QByteArray FormatTableFile(const TransmitTableData& table);

// One entry line as the writer produces it, without the line end; n is 1 to 200.
QByteArray FormatTableEntryLine(int n, const TransmitCells& cells, const TransmitEntry& entry);

struct TableParseResult
{
    enum class Status { Ok, NotTableFile, BadValue } status = Status::Ok;
    QString message;        // NotTableFile: the warning; BadValue: line number and the bad text
    int entriesRead = 0;    // entry lines taken into the table
    QStringList serviceLog; // "Twc:%3d" ... lines of the values read, when serviceMode
};

// Reads a table file held in memory into table. Anything but Ok leaves table as it was, so a
// failed read never mixes a foreign file into the current table.
// - Lines end at CR LF, CR or LF; a last line without a line end counts.
// - No first line, or one that does not begin with the heading: NotTableFile.
// - Otherwise the table is replaced: the entry lines fill entries 1, 2, 3 ... in order, the rest
//   are empty. Reading stops, with Ok, at a line not beginning with "[", at a Carry text that is
//   empty once trimmed, or after entry 200.
// - Cells are trimmed and cut to kMaxTableCellLength characters. Bytes that are not CP932 are
//   kept (FromCp932KeepingBytes), so writing the table gives them back.
// - The marks "Twc:" ... "Twd:" are looked for from the field where each is due, so a cell text
//   that contains one does not hide the real piece.
// - Twc, Twb and Twr that are not numbers read as 0. A Twp value that is not a decimal number or a
//   Twd character (of the first 4096) that is not a hex digit: BadValue, naming the line.
// - Only the Twd digits in use (the first Twb, at most 4096) are kept; the rest read as 0, since
//   nothing writes or sends them.
// Whatever the reader accepts, writing it with FormatTableFile and reading that gives the same table.
TableParseResult ParseTableFile(const QByteArray& data, TransmitTableData& table, bool serviceMode);
