#include "editor/TableFile.h"

#include <algorithm>
#include <cstdio>

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr qsizetype kTwpPieceLength = 19;

QByteArray CellText(const QString& text)
{
    return ToCp932(TrimCell(text));
}

// Reads one entry line (already known to begin with "[") into cells and record.
class EntryLineReader
{
  public:
    enum class Outcome { Filled, Stop, Bad };

    EntryLineReader(TransmitCells& cells, TransmitEntry& record, int lineNumber, QStringList* log)
        : cells_(cells), record_(record), lineNumber_(lineNumber), log_(log)
    {
    }

    Outcome Read(const QString& lineText);
    const QString& Message() const { return message_; }

  private:
    bool ReadTwp(qsizetype* resume);
    bool ReadTwd();
    void ReadThreeDigits(const char* mark, int32_t* field, qsizetype* resume);
    void Log(const QString& text)
    {
        if (log_)
            log_->append(text);
    }

    TransmitCells& cells_;
    TransmitEntry& record_;
    int lineNumber_;
    QStringList* log_;
    QString line_;
    QString message_;
};

EntryLineReader::Outcome EntryLineReader::Read(const QString& lineText)
{
    line_ = lineText;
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
    const bool noResultPiece = charIs(3, u']');

    if (start >= size || line_[start] == u',')
        return Outcome::Stop;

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
        const QString text = line_.mid(top, i - top);
        switch (field) {
        case 1:
            cells_.Carry = text;
            break;
        case 2:
            cells_.Frames = text;
            break;
        case 3:
            cells_.Comments = text;
            if (noResultPiece)
                ++field;
            break;
        case 4:
            cells_.Result = text;
            break;
        case 5:
            ReadThreeDigits("Twc", &record_.Twc, &resume);
            break;
        case 6:
            ReadThreeDigits("Twb", &record_.Twb, &resume);
            break;
        case 7:
            ReadThreeDigits("Twr", &record_.Twr, &resume);
            break;
        case 8:
            if (!ReadTwp(&resume))
                return Outcome::Bad;
            break;
        default:
            return ReadTwd() ? Outcome::Filled : Outcome::Bad;
        }
        top = resume;
        i = resume;
    }
    return Outcome::Filled;
}

void EntryLineReader::ReadThreeDigits(const char* name, int32_t* field, qsizetype* resume)
{
    const QString mark = QLatin1String(name) + u':';
    const qsizetype p = line_.indexOf(mark);
    if (p < 0)
        return;
    *field = ParseDecimalOr(ClippedMid(line_, p + 4, 3), 0);
    *resume = std::max(*resume, p + 7);
    Log(QString::asprintf("%s:%3d", name, *field));
}

bool EntryLineReader::ReadTwp(qsizetype* resume)
{
    const qsizetype p = line_.indexOf(QLatin1String("Twp:"));
    if (p < 0)
        return true;
    int pairsRead = 0;
    for (int k = 0; k < kTwpPairCount; ++k) {
        const qsizetype at = p + kTwpPieceLength * k;
        const QStringView firstText = ClippedMid(line_, at + 6, 5);
        const QStringView secondText = ClippedMid(line_, at + 12, 6);
        const std::optional<int> first = ParseDecimal(firstText);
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
        if (*first == 0 && *second == 0)
            break;
        Log(QString::asprintf("Twp:%X:%05d,%06d", static_cast<unsigned>(k), *first, *second));
    }
    *resume = std::max(*resume, p + kTwpPieceLength * pairsRead);
    return true;
}

bool EntryLineReader::ReadTwd()
{
    const qsizetype p = line_.indexOf(QLatin1String("Twd:"));
    if (p < 0)
        return true;
    const qsizetype lastComma = line_.size() - 1; // the line always ends with a comma here
    const qsizetype from = p + 4;
    const qsizetype count = std::min<qsizetype>(std::max<qsizetype>(lastComma - from, 0), kTwdCapacity);
    const QStringView digits = ClippedMid(line_, from, count);
    for (qsizetype j = 0; j < digits.size(); ++j) {
        const int value = HexDigitValue(digits[j]);
        if (value < 0) {
            message_ = QStringLiteral("Line %1: \"Twd\" character \"%2\" is not a hex digit")
                           .arg(lineNumber_)
                           .arg(digits[j]);
            return false;
        }
        record_.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>(value);
    }
    Log(QLatin1String("Twd:") + digits.toString());
    return true;
}

} // namespace

QByteArray FormatTableEntryLine(int n, const TransmitCells& cells, const TransmitEntry& entry)
{
    char number[24];
    const int length = std::snprintf(number, sizeof number, "[%03d],", n);
    QByteArray line(number, qBound(0, length, int(sizeof number) - 1));
    line.reserve(512 + std::min(entry.Twb, kTwdCapacity));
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
    file.reserve(kTransmitEntryCount * 512);
    file += kTableFileHeading;
    file += kLineEnd;
    for (int n = 1; n <= kTransmitEntryCount; ++n) {
        const auto index = static_cast<size_t>(n - 1);
        file += FormatTableEntryLine(n, table.cells[index], table.records[index]);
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
    table.Clear();

    QStringList* log = serviceMode ? &result.serviceLog : nullptr;
    for (int n = 1; n <= kTransmitEntryCount && lines.Next(&line); ++n) {
        if (!line.startsWith('['))
            break;
        const auto index = static_cast<size_t>(n - 1);
        EntryLineReader reader(table.cells[index], table.records[index], lines.LineNumber(), log);
        const EntryLineReader::Outcome outcome = reader.Read(FromCp932(line.toByteArray()));
        if (outcome == EntryLineReader::Outcome::Stop)
            break;
        if (outcome == EntryLineReader::Outcome::Bad) {
            // What the line gave before the bad value stays, like the entries before it.
            result.status = TableParseResult::Status::BadValue;
            result.message = reader.Message();
            break;
        }
        ++result.entriesRead;
    }
    return result;
}
