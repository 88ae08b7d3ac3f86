// The device's key lines and key notices: a read-back line "Kdata:" names a key row 1 to 70 and at
// most eight key cells "%03d(F%02d:W%02d)", and the register line built from those cells reads back
// as the same cells (up to the first that has no table number, which a register line sends as an
// empty step); a "Dev:"/"KID:" notice names a key row 1 to 70; a "DID:"/"KNO:" notice names a key
// row 1 to 70 and a step 1 to 8 or none. The same line always gives the same answer.
#include <array>
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "device/DeviceLines.h"
#include "fuzz/RoundTripChecks.h"

namespace {

bool IsKeyRow(int key)
{
    return key >= 1 && key <= kKeyCount;
}

void CheckKeyLine(const QByteArray& line)
{
    const std::optional<KeyLineCells> parsed = ParseKeyLine(line);
    const std::optional<KeyLineCells> again = ParseKeyLine(line);
    if (parsed.has_value() != again.has_value() || (parsed && again->cells != parsed->cells))
        FailCheck("two reads of a key line differ");
    if (!parsed)
        return;
    if (!IsKeyRow(parsed->key))
        FailCheck("key line names no key row", parsed->key);
    if (parsed->cells.size() > kStepCount)
        FailCheck("key line with more than eight cells", static_cast<int>(parsed->cells.size()));

    std::array<QString, kStepCount> cells;
    QStringList sendable;
    for (qsizetype i = 0; i < parsed->cells.size(); ++i) {
        const QString& cell = parsed->cells[i];
        if (cell.size() != 12 || cell[3] != u'(' || cell[4] != u'F' || cell[7] != u':' || cell[8] != u'W' ||
            cell[11] != u')')
            FailCheck("key cell not in its form", static_cast<int>(i) + 1);
        if (KeyCellEntry(cell) == 0 || KeyCellFrames(cell) == 0)
            FailCheck("key cell without table number or F count", static_cast<int>(i) + 1);
        cells[static_cast<size_t>(i)] = cell;
        if (sendable.size() == i && KeyCellEntry(cell) > 0)
            sendable.append(cell);
    }
    const QByteArray registerLine = BuildKdataLine(parsed->key, cells);
    const std::optional<KeyLineCells> reread = ParseKeyLine(registerLine);
    if (!reread || reread->key != parsed->key)
        FailCheck("the register line names another key", parsed->key);
    if (reread->cells != sendable)
        FailCheck("the register line reads back other cells", parsed->key);
}

void CheckNotices(const QByteArray& line)
{
    const std::optional<int> key = ParseKeyNotice(line);
    if (key && !IsKeyRow(*key))
        FailCheck("key notice names no key row", *key);
    if (ParseKeyNotice(line) != key)
        FailCheck("two reads of a key notice differ");
    const std::optional<KeyStepNotice> step = ParseKeyStepNotice(line);
    if (step && !IsKeyRow(step->key))
        FailCheck("key step notice names no key row", step->key);
    if (step && step->step && (*step->step < 1 || *step->step > kStepCount))
        FailCheck("key step notice names no step", *step->step);
    const std::optional<KeyStepNotice> again = ParseKeyStepNotice(line);
    if (step.has_value() != again.has_value() ||
        (step && (step->key != again->key || step->step != again->step)))
        FailCheck("two reads of a key step notice differ");
    if (step && step->step) {
        // The key step test moves on from the named cell to another cell of the grid.
        const KeyCellPos next = NextKeyStepCell(*step->step, step->key, line.size() % 2 == 0);
        if (next.c < 1 || next.c > kStepCount || !IsKeyRow(next.r))
            FailCheck("key step test moves off the grid", next.r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckKeyLine(line);
    CheckNotices(line);
    return 0;
}
