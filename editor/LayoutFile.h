#pragma once
// The layout file (".VQX"): the key table and its key count as CP932 text with CR LF line ends,
// a heading line "VQX Layout File : REM_T%02d" and one line per key "[%02d],c1,...,c8,". Writer and
// reader work on data; the caller reads and writes the file and shows the messages.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "editor/KeyTable.h"

inline constexpr char kLayoutFileHeading[] = "VQX Layout File";
// The warning for a file whose first line is not the heading follows the model name (UTF-8).
inline constexpr char kNotLayoutFileWarningSuffix[] = " のレイアウトファイルでは有りません。";

// Longest key cell the reader keeps (a key cell is 12 characters); a longer one is cut there.
inline constexpr qsizetype kMaxKeyCellLength = 32;
// Longest line the reader puts into the service log; a longer one is cut there.
inline constexpr qsizetype kMaxLayoutLogLineLength = 1024;

// The key count a layout file holds: 1 to 70 as it is, any other count 70, the count of every key.
// The writer stores it and the reader reads it this way, so "REM_T%02d" always reads back the same.
int LayoutFileKeyCount(int remKey);

// "VQX Layout File : REM_T%02d" with LayoutFileKeyCount(remKey), then for each key r = 1 to 70
// "[%02d]", a comma and the trimmed cell before each of the 8 steps, and a closing comma; every
// line ends with CR LF. Bytes the reader kept as they were (not CP932) are written back unchanged.
QByteArray FormatLayoutFile(const KeyTableData& keys);

struct LayoutParseResult
{
    bool headingOk = false;
    int keysRead = 0;       // key lines taken into the table
    QStringList serviceLog; // every line the reader looked at, heading included, when serviceMode
};

// Reads a layout file held in memory into keys.
// - Lines end at CR LF, CR or LF; a last line without a line end counts.
// - No first line, or one not beginning with the heading: headingOk false, keys untouched.
// - remKey := the two characters after the first "REM_T" of the heading as a decimal number, 70
//   when they are not one, when there is no "REM_T", or when the count is not 1 to 70. Every cell
//   is emptied.
// - Key lines fill keys 1, 2, 3 ... in order; reading stops at a line not beginning with "[" or
//   after key 70. Step 1 starts at character 6; a key number of more than two digits moves it
//   to just after its "],". Each comma ends a field; fields past the eighth and text after the
//   last comma are ignored. Cells are trimmed and cut to kMaxKeyCellLength characters; bytes that
//   are not CP932 are kept (FromCp932KeepingBytes).
// - Service log lines are cut to kMaxLayoutLogLineLength characters.
// Whatever the reader accepts, writing it with FormatLayoutFile and reading that gives the same keys.
LayoutParseResult ParseLayoutFile(const QByteArray& data, KeyTableData& keys, bool serviceMode);
