// The HEX reader and record check on any bytes: CutHexLines gives lines without line-end bytes
// whose end offsets point back at their bytes in the data; a file the check passes sends only
// well-formed records up to the exact end record; a refusal names a line and a reason; the erase
// page count stays within what the "ErasePage:%03d" command can carry and, for a file the check
// passes, matches the records that are sent. Everything is deterministic.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QList>

#include "base/FieldText.h"
#include "firmware/HexFile.h"
#include "fuzz/RoundTripChecks.h"

namespace {

int Digit(char c)
{
    return HexDigitValue(QLatin1Char(c));
}

int Byte(const QByteArray& line, qsizetype at)
{
    return Digit(line[at]) * 16 + Digit(line[at + 1]);
}

// An Intel HEX record checked here on its own terms: ":" and hex digit pairs, the byte count
// matching the data, type 00 to 05, checksum.
bool WellFormedRecord(const QByteArray& line)
{
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0)
        return false;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (Digit(line[i]) < 0)
            return false;
    }
    const qsizetype bytes = (line.size() - 1) / 2;
    if (Byte(line, 1) + 5 != bytes || Byte(line, 7) > 5)
        return false;
    int sum = 0;
    for (qsizetype b = 0; b < bytes; ++b)
        sum += Byte(line, 1 + 2 * b);
    return (sum & 0xFF) == 0;
}

void CheckLines(const QByteArray& data, const QList<HexLine>& lines)
{
    qsizetype previousEnd = -1;
    qsizetype covered = 0;
    for (const HexLine& line : lines) {
        if (line.text.contains('\r') || line.text.contains('\n'))
            FailCheck("a line holds a line-end byte");
        if (line.endOffset <= previousEnd || line.endOffset > data.size())
            FailCheck("line end offsets out of order or past the data", static_cast<int>(line.endOffset));
        if (data.mid(line.endOffset - line.text.size(), line.text.size()) != line.text)
            FailCheck("a line's bytes are not the data before its end offset");
        previousEnd = line.endOffset;
        covered += line.text.size();
    }
    // Every byte is in a line or is a line-end byte.
    if (covered + data.count('\r') + data.count('\n') != data.size())
        FailCheck("bytes lost between the lines");
}

void CheckPassedFile(const QByteArray& data, const QList<HexLine>& sent)
{
    if (sent.isEmpty() || sent.last().text != kHexEndRecord)
        FailCheck("a passed file does not end with the end record");
    ErasePages expected;
    bool counting = true;
    for (const HexLine& line : sent) {
        if (line.text.isEmpty())
            continue;
        if (!WellFormedRecord(line.text))
            FailCheck("a passed file sends a bad record");
        if (ClassifyHexLine(line.text) == HexLineKind::End && &line != &sent.last())
            FailCheck("lines are sent after the end record");
        // The count stops at the first record without data bytes.
        counting = counting && Byte(line.text, 1) != 0;
        if (!counting)
            continue;
        if (Byte(line.text, 7) == 4)
            expected.upper = Byte(line.text, 9) * 256 + Byte(line.text, 11);
        else if (Byte(line.text, 7) == 0)
            expected.last = Byte(line.text, 3) * 256 + Byte(line.text, 5);
    }
    const ErasePages count = CountErasePagesIn(data);
    if (count.upper != expected.upper || count.last != expected.last)
        FailCheck("the erase count does not match the records sent", count.last);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const ErasePages count = CountErasePagesIn(bytes);
    if (count.upper < 0 || count.upper > 0xFFFF || count.last < 0 || count.last > 0xFFFF)
        FailCheck("erase address out of range", count.last);
    if (count.pages != count.last / 1024 + 1 || count.pages > 999)
        FailCheck("erase page count out of range", count.pages);
    if (ErasePageSummary(count).size() != 35)
        FailCheck("erase summary of another length");

    const QList<HexLine> lines = CutHexLines(bytes);
    CheckLines(bytes, lines);
    const QList<HexLine> sent = LinesToSend(lines);
    if (sent.size() > lines.size())
        FailCheck("more lines to send than lines");
    for (const HexLine& line : sent) {
        if (ClassifyHexLine(line.text) == HexLineKind::Upper && HexUpperText(line.text).size() > 6)
            FailCheck("upper address text too long");
        if (HexAddressText("0x0000", line.text).size() > 11)
            FailCheck("address text too long");
    }

    const HexCheck check = CheckHexRecords(lines);
    if (check.ok()) {
        if (check.lineNumber != 0)
            FailCheck("a passed file names a line", check.lineNumber);
        CheckPassedFile(bytes, sent);
    } else {
        if (check.lineNumber < 1 || check.lineNumber > lines.size() + 1)
            FailCheck("a refusal names a line out of range", check.lineNumber);
        if (!HexCheckMessage(check).startsWith(QStringLiteral("Line %1: ").arg(check.lineNumber)))
            FailCheck("a refusal message without its line");
    }

    const HexCheck again = CheckHexRecords(CutHexLines(bytes));
    if (again.lineNumber != check.lineNumber || again.problem != check.problem)
        FailCheck("two checks of the same bytes differ");
    return 0;
}
