/*
 * Formats the command lines for the device and takes its answers apart by fixed character
 * positions. A key row has one layout in both directions: KdataSlot turns a key cell into a slot
 * on the way out, and ParseKeyLine cuts the slots back into cells on the way in. Nothing here
 * keeps state or touches the port. Unreadable counts fall back to defaults, while a line that
 * names a key outside the table gives no value.
 */
#include "device/DeviceLines.h"

#include <cstdio>

#include <QRegularExpression>

#include "base/FieldText.h"

namespace {

constexpr char kKeyNoticeMark[] = "KID:";
constexpr char kKeyNumberMark[] = "KNO:";
constexpr char kStepMark[] = ", R";
constexpr char kEmptyWait[] = "--";
// Read-back line: the key number at characters 7 and 8, slot j at character 9 + 11j; within a
// slot (0-based from its comma) the table number at 1, the F count at 5, the W count at 8.
constexpr qsizetype kKeyNumberAt = 6, kFirstSlotAt = 8, kSlotWidth = 11;
// In "Kdata:01,005(03:01)" the first comma is at 8, so the table number starts at 9, the F count
// at 13 and the W count at 16; the next slot's comma is at 19.
constexpr qsizetype kSlotEntryAt = 1, kSlotFramesAt = 5, kSlotWaitAt = 8;

// snprintf returns the length the whole text would have, so the count is held to 63, what the
// buffer can contain; a negative error result gives an empty array.
QByteArray Printed(const char* format, int a, int b = 0, int c = 0)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return QByteArray(buffer, qBound(0, n, int(sizeof buffer) - 1));
}

// Positions are byte positions: the wire text is read one byte per character.
QString ByteText(QByteArrayView line)
{
    return QString::fromLatin1(line.data(), line.size());
}

// One bad character voids the whole text. "1F" gives 1 * 16 + 15 = 31; the caller passes at most
// two characters, so the value stays within 255.
std::optional<int> ParseHex(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// The two characters after the first mark, clipped to the line; no value without the mark.
std::optional<QStringView> TwoAfter(QStringView text, QLatin1StringView mark)
{
    const qsizetype at = text.indexOf(mark);
    if (at < 0)
        return std::nullopt;
    return ClippedMid(text, at + mark.size(), 2);
}

bool IsKeyRow(int key)
{
    return key >= 1 && key <= kKeyCount;
}

} // namespace

QByteArray KdataSlot(const QString& keyCell)
{
    const int entry = KeyCellEntry(keyCell);
    if (entry <= 0)
        return kEmptyKdataSlot;
    // In "012(F05:W10)" the F digits start at 5 and the W digits at 9, which makes the slot
    // ",012(05:10)".
    const int frames = ParseDecimalOr(ClippedMid(keyCell, 5, 2), 3);
    const int wait = ParseDecimalOr(ClippedMid(keyCell, 9, 2), 1);
    return Printed(",%03d(%02d:%02d)", entry, frames, wait);
}

bool KeyCellFitsWire(const QString& keyCell)
{
    // The first pattern takes numbers of any length, the second only the wire's widths:
    // "12(F3:W1)" matches just the first and is refused, "012(F03:W01)" matches both.
    static const QRegularExpression form(QStringLiteral(R"(^([-+]?\d+)\(F([-+]?\d+):W([-+]?\d+)\)$)"));
    static const QRegularExpression exact(QStringLiteral(R"(^\d{3}\(F\d{2}:W\d{2}\)$)"));
    const QRegularExpressionMatch m = form.match(keyCell);
    // A cell that names no entry goes as the empty slot whatever its counts.
    if (!m.hasMatch() || m.capturedView(1).toLongLong() <= 0)
        return true;
    return exact.match(keyCell).hasMatch();
}

QByteArray BuildKdataLine(int key, const std::array<QString, kStepCount>& cells)
{
    QByteArray line = Printed("Kdata:%02d", key);
    for (const QString& cell : cells)
        line += KdataSlot(cell);
    return line;
}

QList<QByteArray> EntryFieldLines(const TransmitEntry& entry)
{
    QList<QByteArray> lines = {TwcPiece(entry), TwbPiece(entry), TwrPiece(entry)};
    for (int k = 0; k < kTwpPairCount; ++k) {
        lines.append(TwpPiece(entry, k, ','));
        // Tested after the append, so the ending pair itself is sent too.
        if (IsEndingTwpPair(entry, k))
            break;
    }
    lines.append(TwdPiece(entry));
    return lines;
}

QByteArray EntryStoreLine(int n)
{
    return Printed("Tws:%03d", n);
}

QByteArray EntryFireLine(int n)
{
    return Printed("Twf:%03d", n);
}

QByteArray KeyStepFireLine(int entry, int frames)
{
    return Printed("Twt:%03d,%03d", entry, frames);
}

std::optional<KeyLineCells> ParseKeyLine(QByteArrayView line)
{
    const QString text = ByteText(line);
    KeyLineCells result;
    result.key = ParseDecimalOr(ClippedMid(text, kKeyNumberAt, 2), 1);
    if (!IsKeyRow(result.key))
        return std::nullopt;
    for (int c = 0; c < kStepCount; ++c) {
        const qsizetype slot = kFirstSlotAt + c * kSlotWidth;
        const int entry = ParseDecimalOr(ClippedMid(text, slot + kSlotEntryAt, 3), 0);
        // The dashes of an empty slot are no number and give 0 as well. The cells count from step
        // 1 without gaps, so nothing behind an empty slot can be kept.
        if (entry == 0)
            break;
        const int frames = ParseDecimalOr(ClippedMid(text, slot + kSlotFramesAt, 2), 0);
        if (frames == 0)
            break;
        // Compared as text before it is parsed: 00 is a valid W count, and the default 0 would
        // look the same.
        const QStringView waitText = ClippedMid(text, slot + kSlotWaitAt, 2);
        if (waitText == QLatin1StringView(kEmptyWait))
            break;
        result.cells.append(FormatKeyCell(entry, frames, ParseDecimalOr(waitText, 0)));
    }
    return result;
}

std::optional<int> ParseKeyNotice(QByteArrayView line)
{
    const QString text = ByteText(line);
    const std::optional<QStringView> digits = TwoAfter(text, QLatin1StringView(kKeyNoticeMark));
    if (!digits)
        return std::nullopt;
    // "KID:46" gives 4 * 16 + 6 = 70, the last key row.
    const std::optional<int> key = ParseHex(*digits);
    if (!key || !IsKeyRow(*key))
        return std::nullopt;
    return key;
}

std::optional<KeyStepNotice> ParseKeyStepNotice(QByteArrayView line)
{
    const QString text = ByteText(line);
    const std::optional<QStringView> keyDigits = TwoAfter(text, QLatin1StringView(kKeyNumberMark));
    if (!keyDigits)
        return std::nullopt;
    KeyStepNotice notice;
    notice.key = ParseDecimalOr(*keyDigits, 0);
    if (!IsKeyRow(notice.key))
        return std::nullopt;
    // A missing or out-of-range step leaves the key valid: "KNO:12, R03" gives key 12 and step 3,
    // "KNO:12, R09" gives key 12 alone.
    if (const std::optional<QStringView> stepDigits = TwoAfter(text, QLatin1StringView(kStepMark))) {
        const int step = ParseDecimalOr(*stepDigits, 0);
        if (step >= 1 && step <= kStepCount)
            notice.step = step;
    }
    return notice;
}

// Same position and default as in KdataSlot, so a test fires with the F count a register would
// send.
int KeyCellFrames(const QString& keyCell)
{
    return ParseDecimalOr(ClippedMid(keyCell, 5, 2), 3);
}

QString PortHungUpLogLine(const QString& port)
{
    return QStringLiteral("Port %1 hung up: the adapter was unplugged or its cable pulled").arg(port);
}
