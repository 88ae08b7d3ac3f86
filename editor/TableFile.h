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

// The heading line and 200 entry lines "[%03d],Carry,Frames,Comments,Result,Twc:...,Twb:...,
// Twr:...,Twp:0:... (16 pairs, blank separator),Twd:...," each ended by CR LF. Cell texts are
// trimmed and converted to CP932 ('?' for characters CP932 lacks).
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

// Reads a table file held in memory into table.
// - Lines end at CR LF, CR or LF; a last line without a line end counts.
// - No first line, or one that does not begin with the heading: NotTableFile, table untouched.
// - Otherwise the table is cleared and the entry lines fill entries 1, 2, 3 ... in order. Reading
//   stops, with Ok, at a line not beginning with "[", at an empty Carry text, or after entry 200.
// - Twc, Twb and Twr that are not numbers read as 0. A Twp value that is not a decimal number or a
//   Twd character that is not a hex digit stops the reading with BadValue: the entries before that
//   line stay, and so does what the bad line gave before its bad value.
// - Twd digits beyond 4096 are ignored (not stored, not checked).
TableParseResult ParseTableFile(const QByteArray& data, TransmitTableData& table, bool serviceMode);
