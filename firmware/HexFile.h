#pragma once
// Intel HEX firmware files as the update needs them: the number of flash pages to erase, the file
// cut into the lines that go to the boot loader unchanged, what each line is, and a check of every
// record before anything is erased. The image itself is never decoded here.

#include <QByteArray>
#include <QList>
#include <QString>

// Firmware files are a few hundred kilobytes; anything far larger is not firmware for this device.
inline constexpr qint64 kMaxHexFileSize = 16LL * 1024 * 1024;

// The end-of-file record, and the start of an extended linear address record.
inline constexpr char kHexEndRecord[] = ":00000001FF";
inline constexpr char kHexUpperRecord[] = ":02000004";

struct ErasePages
{
    int upper = 0; // upper 16 bits of the last extended linear address seen
    int last = 0;  // 16-bit address of the last data record in file order
    int pages = 1; // (last div 1024) + 1
};

// Scans the data for records up to the first record with byte count 00. Only the second digit of
// the record type is looked at; digits that are not hexadecimal read as 0.
ErasePages CountErasePagesIn(const QByteArray& data);

// "LastAdrs[0x%04X:%04X] ErasePage:%03d".
QString ErasePageSummary(const ErasePages& count);

// A line runs up to the next CR; an LF where a line would begin is skipped; the end of the data
// ends the last line. Empty lines between two CRs are kept. An LF inside a line ends it as well,
// so that files written on Linux with LF alone are sent line by line, not as one long line; files
// with CR LF or CR line ends are cut exactly as before.
struct HexLine
{
    QByteArray text;
    qsizetype endOffset = 0; // offset just past the line's last byte within the data
};
QList<HexLine> CutHexLines(const QByteArray& data);

enum class HexLineKind { End, Upper, Data, Other };
HexLineKind ClassifyHexLine(const QByteArray& line);

// "0x" + positions 10 to 13 (1-based) of an extended linear address line.
QByteArray HexUpperText(const QByteArray& line);
// upperText + ":" + positions 4 to 7 of a data line.
QByteArray HexAddressText(const QByteArray& upperText, const QByteArray& line);

// The lines that go to the boot loader: every line up to and including the end line.
QList<HexLine> LinesToSend(const QList<HexLine>& lines);

// The first fault of the lines that would be sent: each non-empty line must be one well-formed
// record (":" + hexadecimal digit pairs, byte count matching the data, record type 00 to 05,
// checksum), and the end record must be there. lineNumber is 1-based; 0 when the file is good.
struct HexCheck
{
    int lineNumber = 0;
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};
HexCheck CheckHexRecords(const QList<HexLine>& lines);

// The message that refuses a file: "Line N: problem".
QString HexCheckMessage(const HexCheck& check);
