/*
 * Turns the transmit table into the bytes of a table file and back. Writing puts the heading
 * first, then one line per entry, built from trimmed cell texts and the field pieces of
 * TransmitTable. Reading hands each line to an EntryLineReader, which walks its commas, fills a
 * fresh cells and record pair and tells whether the entry was filled, the table ends there or a
 * value is bad. The pairs gather in a side list, which replaces the caller's table once no bad
 * value was met. Reader and writer share fixed widths, so a changed piece format must be changed
 * on both sides.
 */
#include "editor/TableFile.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
// One pair as written: "Twp:0:" takes 6 characters, the first value 5, the separator 1, the second
// value 6 and the comma 1, together 19. It must follow the format in TwpPiece.
constexpr qsizetype kTwpPieceLength = 19;

// Twd is not looked at, since with Twb 0 the writer puts out no digits whatever the array holds.
// Cells are tested untrimmed; one that becomes empty only by trimming takes the longer way to the
// same line.
bool IsEmptyEntry(const TransmitCells& cells, const TransmitEntry& record)
{
    return cells.Carry.isEmpty() && cells.Frames.isEmpty() && cells.Comments.isEmpty() &&
           cells.Result.isEmpty() && record.Twc == 0 && record.Twb == 0 && record.Twr == 0 &&
           std::all_of(record.TwpFirst.begin(), record.TwpFirst.end(), [](int32_t v) { return v == 0; }) &&
           std::all_of(record.TwpSecond.begin(), record.TwpSecond.end(), [](int32_t v) { return v == 0; });
}

QByteArray CellText(const QString& text)
{
    return ToCp932KeepingBytes(TrimCell(text));
}

// Reads one entry line (already known to begin with "[") into cells and record.
class EntryLineReader
{
  public:
    // Stop means the table ends before this line and its entry is dropped. Bad fails the whole
    // read, with the reason in Message().
    enum class Outcome { Filled, Stop, Bad };

    EntryLineReader(TransmitCells& cells, TransmitEntry& record, int lineNumber, QStringList* log)
        : cells_(cells), record_(record), lineNumber_(lineNumber), log_(log)
    {
    }

    Outcome Read(const QString& lineText);
    const QString& Message() const { return message_; }

  private:
    // resume comes in as the position after the current comma. The helpers only move it forward,
    // so the walk in Read cannot stand still.
    bool ReadTwp(qsizetype from, qsizetype* resume);
    bool ReadTwd(qsizetype from);
    void ReadThreeDigits(const char* mark, qsizetype from, int32_t* field, qsizetype* resume);
    void Log(const QString& text)
    {
        if (log_)
            log_->append(ClipText(text, kMaxServiceLogLineLength).toString());
    }

    TransmitCells& cells_;
    TransmitEntry& record_;
    int lineNumber_;
    QStringList* log_;
    // The line with its closing comma; all positions count in this copy.
    QString line_;
    QString message_;
};

EntryLineReader::Outcome EntryLineReader::Read(const QString& lineText)
{
    line_ = lineText;
    // A field is taken when its comma is reached, so a last field without one would be lost.
    if (!line_.endsWith(u','))
        line_.append(u',');
    const qsizetype size = line_.size();
    auto charIs = [&](qsizetype index, char16_t c) { return index < size && line_[index] == c; };

    // Start of the Carry text: after "[nn],", "[nnn]," or "[nnnn],".
    qsizetype start = 6;
    if (charIs(3, u']'))
        start = 5;
    else if (charIs(4, u']'))
        start = 6;
    else if (charIs(5, u']'))
        start = 7;
    // A line with a two-digit number has no Result field. After Comments the count skips 4, so the
    // next comma closes field 5, Twc.
    const bool noResultPiece = charIs(3, u']');
    if (InsideKeptPair(line_, start))
        ++start;

    // "[001]" has become "[001]," with size 6 and start 6: nothing follows the number, so the
    // table ends here.
    if (start >= size)
        return Outcome::Stop;

    // field counts the commas passed and top is where the current field begins.
    int field = 0;
    qsizetype top = start;
    qsizetype i = start;
    while (i < size) {
        if (line_[i] != u',') {
            ++i;
            continue;
        }
        ++field;
        qsizetype resume = i + 1;
        const QStringView text = QStringView(line_).sliced(top, i - top);
        switch (field) {
        case 1:
            // A Carry text that is empty once trimmed ends the table, as the writer trims it.
            cells_.Carry = ClippedCell(text, kMaxTableCellLength);
            if (cells_.Carry.isEmpty())
                return Outcome::Stop;
            break;
        case 2:
            cells_.Frames = ClippedCell(text, kMaxTableCellLength);
            break;
        case 3:
            cells_.Comments = ClippedCell(text, kMaxTableCellLength);
            if (noResultPiece)
                ++field;
            break;
        case 4:
            cells_.Result = ClippedCell(text, kMaxTableCellLength);
            break;
        case 5:
            ReadThreeDigits("Twc", top, &record_.Twc, &resume);
            break;
        case 6:
            ReadThreeDigits("Twb", top, &record_.Twb, &resume);
            break;
        case 7:
            ReadThreeDigits("Twr", top, &record_.Twr, &resume);
            break;
        case 8:
            if (!ReadTwp(top, &resume))
                return Outcome::Bad;
            break;
        default:
            return ReadTwd(top) ? Outcome::Filled : Outcome::Bad;
        }
        top = resume;
        i = resume;
    }
    // The line ran out before field 9. The fields it lacks stay empty or zero, and the entry still
    // counts: "[001],A" gives an entry with Carry "A" alone.
    return Outcome::Filled;
}

// Looks for the mark at or after from and takes at most three characters behind its colon. Without
// the mark the field keeps its value and the walk goes on after the current comma.
void EntryLineReader::ReadThreeDigits(const char* name, qsizetype from, int32_t* field, qsizetype* resume)
{
    const QString mark = QLatin1String(name) + u':';
    const qsizetype p = line_.indexOf(mark, from);
    if (p < 0)
        return;
    *field = ParseDecimalOr(ClippedMid(line_, p + 4, 3), 0);
    *resume = std::max(*resume, p + 7);
    Log(QString::asprintf("%s:%3d", name, *field));
}

// Values are found by position from the first mark: in "Twp:0:00012 000345," they stand at offsets
// 6 and 12. An entry without the mark keeps its zero pairs and is not an error.
bool EntryLineReader::ReadTwp(qsizetype from, qsizetype* resume)
{
    const qsizetype p = line_.indexOf(QLatin1String("Twp:"), from);
    if (p < 0)
        return true;
    int pairsRead = 0;
    for (int k = 0; k < kTwpPairCount; ++k) {
        const qsizetype at = p + kTwpPieceLength * k;
        const QStringView firstText = ClippedMid(line_, at + 6, 5);
        const QStringView secondText = ClippedMid(line_, at + 12, 6);
        const std::optional<int> first = ParseDecimal(firstText);
        // The second value is parsed only when the first is good, so the message quotes the one
        // that failed first.
        const std::optional<int> second = first ? ParseDecimal(secondText) : std::nullopt;
        if (!first || !second) {
            message_ = QStringLiteral("Line %1: \"Twp\" value \"%2\" is not a number")
                           .arg(lineNumber_)
                           .arg((first ? secondText : firstText).toString());
            return false;
        }
        record_.TwpFirst[k] = *first;
        record_.TwpSecond[k] = *second;
        pairsRead = k + 1;
        // A zero pair ends the list, and the pairs after it stay zero. It is already counted in
        // pairsRead, so with the ending pair at k = 2 the walk resumes no earlier than p + 57.
        if (*first == 0 && *second == 0)
            break;
        Log(QString::asprintf("Twp:%X:%05d,%06d", static_cast<unsigned>(k), *first, *second));
    }
    *resume = std::max(*resume, p + kTwpPieceLength * pairsRead);
    return true;
}

// Needs Twb to be in the record already; field 6 is handled before this one.
bool EntryLineReader::ReadTwd(qsizetype from)
{
    const qsizetype p = line_.indexOf(QLatin1String("Twd:"), from);
    if (p < 0)
        return true;
    const qsizetype lastComma = line_.size() - 1; // the line always ends with a comma here
    const qsizetype digitsFrom = p + 4;
    const qsizetype count = std::min<qsizetype>(std::max<qsizetype>(lastComma - digitsFrom, 0), kTwdCapacity);
    const QStringView digits = ClippedMid(line_, digitsFrom, count);
    // Only the digits in use are kept: the writer writes no others, so a digit kept beyond Twb
    // would not come back.
    const qsizetype inUse = std::clamp<qsizetype>(record_.Twb, 0, kTwdCapacity);
    // Characters beyond those in use are still checked. With Twb 3 and "1AFF" the fourth is tested
    // but not stored; it is the writer's repeat of the last digit.
    for (qsizetype j = 0; j < digits.size(); ++j) {
        const int value = HexDigitValue(digits[j]);
        if (value < 0) {
            message_ = QStringLiteral("Line %1: \"Twd\" character \"%2\" is not a hex digit")
                           .arg(lineNumber_)
                           .arg(digits[j]);
            return false;
        }
        if (j < inUse)
            record_.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>(value);
    }
    // Tested here as well as in Log, so the text is not built when nobody logs.
    if (log_)
        Log(QLatin1String("Twd:") + ClipText(digits, kMaxServiceLogLineLength).toString());
    return true;
}

} // namespace

QByteArray FormatTableEntryLine(int n, const TransmitCells& cells, const TransmitEntry& entry)
{
    char number[24];
    const int length = std::snprintf(number, sizeof number, "[%03d],", n);
    // snprintf returns the length it wanted, or a negative value on failure; the bound keeps both
    // inside the buffer.
    QByteArray line(number, qBound(0, length, int(sizeof number) - 1));
    // An empty entry takes 343 bytes, 304 of them for the 16 pairs. The rest is room for cell
    // texts, and a longer line simply grows.
    line.reserve(512 + std::min(entry.Twb, kTwdCapacity));
    // This is the column order of the file, which differs from the member order of TransmitCells.
    for (const QString* text : {&cells.Carry, &cells.Frames, &cells.Comments, &cells.Result})
        line += CellText(*text) + ',';
    line += TwcPiece(entry) + ',';
    line += TwbPiece(entry) + ',';
    line += TwrPiece(entry) + ',';
    for (int k = 0; k < kTwpPairCount; ++k)
        line += TwpPiece(entry, k, ' ') + ',';
    line += TwdPiece(entry) + ',';
    return line;
}

QByteArray FormatTableFile(const TransmitTableData& table)
{
    QByteArray file;
    file.reserve(qsizetype{kTransmitEntryCount} * 512);
    file += kTableFileHeading;
    file += kLineEnd;
    // An empty entry's line differs from the others only in its number: make it once.
    static const TransmitEntry emptyRecord{};
    const QByteArray emptyLine = FormatTableEntryLine(1, TransmitCells{}, emptyRecord);
    // The tail begins at the "]", so the numbers below are written without it. It points into
    // emptyLine, which must stay alive and unchanged meanwhile.
    const QByteArrayView emptyTail = QByteArrayView(emptyLine).sliced(emptyLine.indexOf(']'));
    for (int n = 1; n <= kTransmitEntryCount; ++n) {
        const auto index = static_cast<size_t>(n - 1);
        if (IsEmptyEntry(table.cells[index], table.records[index])) {
            char number[16];
            const int length = std::snprintf(number, sizeof number, "[%03d", n);
            file.append(number, qBound(0, length, int(sizeof number) - 1));
            file += emptyTail;
        } else {
            file += FormatTableEntryLine(n, table.cells[index], table.records[index]);
        }
        file += kLineEnd;
    }
    return file;
}

TableParseResult ParseTableFile(const QByteArray& data, TransmitTableData& table, bool serviceMode)
{
    TableParseResult result;
    TextLines lines(data);
    QByteArrayView line;
    if (!lines.Next(&line) || !line.startsWith(QByteArrayView(kTableFileHeading))) {
        result.status = TableParseResult::Status::NotTableFile;
        result.message = QString::fromUtf8(kNotTableFileWarning);
        return result;
    }
    // The entries go aside first: the caller's table changes only when the whole file reads.
    struct ReadEntry
    {
        TransmitCells cells;
        TransmitEntry record;
    };
    std::vector<ReadEntry> read;

    QStringList* log = serviceMode ? &result.serviceLog : nullptr;
    // The count is tested before Next, so read never holds more entries than the table's arrays.
    for (int n = 1; n <= kTransmitEntryCount && lines.Next(&line); ++n) {
        if (!line.startsWith('['))
            break;
        // This reference is good until the next emplace_back; the reader using it lives for one
        // round only.
        ReadEntry& entry = read.emplace_back();
        EntryLineReader reader(entry.cells, entry.record, lines.LineNumber(), log);
        const EntryLineReader::Outcome outcome = reader.Read(FromCp932KeepingBytes(line.toByteArray()));
        if (outcome == EntryLineReader::Outcome::Stop) {
            read.pop_back();
            break;
        }
        // The caller's table is untouched, entriesRead stays 0 and the service log keeps the
        // values read so far.
        if (outcome == EntryLineReader::Outcome::Bad) {
            result.status = TableParseResult::Status::BadValue;
            result.message = reader.Message();
            return result;
        }
    }
    // Without this, entries past the last one read would keep their old content.
    table.Clear();
    for (size_t i = 0; i < read.size(); ++i) {
        table.cells[i] = std::move(read[i].cells);
        table.records[i] = read[i].record;
    }
    result.entriesRead = static_cast<int>(read.size());
    return result;
}
