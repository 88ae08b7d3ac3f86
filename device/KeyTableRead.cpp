/*
 * Collects the key lines of one read and judges whether they can be used. Take passes each line
 * through CheckLine and files it under its key; the first line refused leaves its reason in
 * problem_, and from then on nothing more is stored. MissingKeys, Line and KeyCells work from the
 * stored lines, while RangesText and KeyListText put key numbers into words for messages.
 */
#include "device/KeyTableRead.h"

#include <QStringList>

#include "device/DeviceLines.h"

namespace {

// Key line: "Kdata:" and the key in two digits, then slotText of 11 characters from character 9.
constexpr qsizetype kKeyAt = 6, kFirstSlotAt = 8, kSlotWidth = 11;
constexpr char kDelimiterSuffixes[][5] = {" 0Dh", " 03h"};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool Digits(QByteArrayView text)
{
    for (char c : text) {
        if (!IsDigit(c))
            return false;
    }
    // Empty text is not a number, though the loop finds nothing wrong with it.
    return !text.isEmpty();
}

// ",ddd(dd:dd)" or the empty slot.
bool SlotReadsWhole(QByteArrayView slot)
{
    if (slot == QByteArrayView(kEmptyKdataSlot))
        return true;
    // The size is tested first because the fixed positions after it exist only in a slot of full
    // width, such as ",012(03:04)".
    return slot.size() == kSlotWidth && slot[0] == ',' && Digits(slot.sliced(1, 3)) && slot[4] == '(' &&
           Digits(slot.sliced(5, 2)) && slot[7] == ':' && Digits(slot.sliced(8, 2)) && slot[10] == ')';
}

bool SlotHoldsStep(QByteArrayView slot)
{
    // Needs a slot that SlotReadsWhole has accepted. Number 000 counts as no step, whatever its
    // counts are.
    return slot != QByteArrayView(kEmptyKdataSlot) && slot.sliced(1, 3) != "000";
}

bool SlotHasZeroFrames(QByteArrayView slot)
{
    return SlotHoldsStep(slot) && slot.sliced(5, 2) == "00";
}

} // namespace

QByteArray KeyTableRead::WithoutDelimiter(const QByteArray& line)
{
    for (const char* suffix : kDelimiterSuffixes) {
        // The suffix is spelled-out text, not a control byte, and at most one is removed.
        if (line.endsWith(suffix))
            return line.chopped(static_cast<qsizetype>(qstrlen(suffix)));
    }
    return line;
}

QString KeyTableRead::CheckLine(const QByteArray& received, int* key)
{
    const QByteArray line = WithoutDelimiter(received);
    const QString shown = QString::fromLatin1(line);
    // The length test must precede the slice, which may not reach past the end of the line.
    if (!line.startsWith(kKdataPrefix) || line.size() < kFirstSlotAt || !Digits(QByteArrayView(line).sliced(kKeyAt, 2)))
        return QStringLiteral("a key line whose key cannot be read (\"%1\")").arg(shown);
    const int number = line.mid(kKeyAt, 2).toInt();
    // Set before the range check, so a caller may get 0 or 71 along with a refusal; the number is
    // usable as an index only when the returned text is empty.
    if (key)
        *key = number;
    if (number < 1 || number > kKeyCount)
        return QStringLiteral("a line for key %1, which is not a key 1 to %2 (\"%3\")").arg(number).arg(kKeyCount).arg(shown);
    const QByteArrayView slotText = QByteArrayView(line).sliced(kFirstSlotAt);
    // Eight slots make 8 + 88 = 96 characters. A line with no slots, "Kdata:05", passes as well.
    if (slotText.size() % kSlotWidth != 0)
        return QStringLiteral("the line of key %1 is cut off (\"%2\")").arg(number).arg(shown);
    bool afterZeroFrames = false;
    for (qsizetype at = 0; at < slotText.size(); at += kSlotWidth) {
        const QByteArrayView slot = slotText.sliced(at, kSlotWidth);
        if (!SlotReadsWhole(slot))
            return QStringLiteral("the line of key %1 does not read whole (\"%2\")").arg(number).arg(shown);
        // Only the first eight steps are keys' steps; more are not read.
        if (at / kSlotWidth >= kStepCount)
            continue;
        if (afterZeroFrames && SlotHoldsStep(slot))
            return QStringLiteral("the line of key %1 holds a step after an F00 step, which cannot be kept (\"%2\")")
                .arg(number)
                .arg(shown);
        // Updated after the test above, so the F00 step itself is accepted and only a later step
        // is refused; empty slots may still follow.
        afterZeroFrames = afterZeroFrames || SlotHasZeroFrames(slot);
    }
    return QString();
}

void KeyTableRead::Take(const QByteArray& line)
{
    started_ = true;
    if (!problem_.isEmpty())
        return;
    int key = 0;
    if (const QString problem = CheckLine(line, &key); !problem.isEmpty()) {
        problem_ = problem;
        return;
    }
    std::optional<QByteArray>& slot = lines_[static_cast<size_t>(key - 1)];
    // A repeated key is refused even when both lines are equal.
    if (slot) {
        problem_ = QStringLiteral("a second line for key %1 (\"%2\" after \"%3\")")
                       .arg(key)
                       .arg(QString::fromLatin1(WithoutDelimiter(line)), QString::fromLatin1(*slot));
        return;
    }
    slot = WithoutDelimiter(line);
}

QList<int> KeyTableRead::MissingKeys() const
{
    QList<int> missing;
    for (int key = 1; key <= kKeyCount; ++key) {
        if (!lines_[static_cast<size_t>(key - 1)])
            missing << key;
    }
    return missing;
}

std::optional<QByteArray> KeyTableRead::Line(int key) const
{
    if (key < 1 || key > kKeyCount)
        return std::nullopt;
    return lines_[static_cast<size_t>(key - 1)];
}

KeyTableRead::Cells KeyTableRead::KeyCells() const
{
    Cells cells{};
    for (int key = 1; key <= kKeyCount; ++key) {
        const std::optional<QByteArray>& line = lines_[static_cast<size_t>(key - 1)];
        if (!line)
            continue;
        const std::optional<KeyLineCells> parsed = ParseKeyLine(*line);
        if (!parsed)
            continue;
        // CheckLine lets surplus slots through, so the step bound keeps them from writing past the
        // row.
        for (qsizetype c = 0; c < parsed->cells.size() && c < kStepCount; ++c)
            cells[static_cast<size_t>(key - 1)][static_cast<size_t>(c)] = parsed->cells[c];
    }
    return cells;
}

QString RangesText(const QList<int>& keys)
{
    QStringList parts;
    for (qsizetype i = 0; i < keys.size();) {
        qsizetype j = i;
        // Expects ascending keys, as MissingKeys gives them: 1, 2, 3, 7 becomes "1-3, 7".
        while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1)
            ++j;
        parts << (j == i ? QString::number(keys[i]) : QStringLiteral("%1-%2").arg(keys[i]).arg(keys[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString KeyListText(const QList<int>& keys)
{
    return QLatin1String(keys.size() == 1 ? "key " : "keys ") + RangesText(keys);
}
