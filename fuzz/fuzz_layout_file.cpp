// Round trip of the layout file: whatever ParseLayoutFile accepts, FormatLayoutFile writes and
// ParseLayoutFile reads back as the same key count and key cells, and writing that gives the same
// bytes again. A file that is not a layout file leaves the keys as they were. The key count, the
// cells and the service log lines stay within their bounds.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "editor/LayoutFile.h"
#include "fuzz/RoundTripChecks.h"

namespace {

KeyTableData Before()
{
    KeyTableData keys;
    keys.remKey = 48;
    for (auto& key : keys.cells)
        key.fill(QStringLiteral("001(F03:W01)"));
    return keys;
}

void CheckBounds(const KeyTableData& keys, const LayoutParseResult& result)
{
    if (keys.remKey < 1 || keys.remKey > kKeyCount)
        FailCheck("key count out of range", keys.remKey);
    if (result.keysRead < 0 || result.keysRead > kKeyCount)
        FailCheck("keys read out of range", result.keysRead);
    for (const QString& line : result.serviceLog) {
        if (line.size() > kMaxLayoutLogLineLength)
            FailCheck("service log line too long", static_cast<int>(line.size()));
    }
    for (size_t r = 0; r < kKeyCount; ++r) {
        for (const QString& cell : keys.cells[r]) {
            if (cell.size() > kMaxKeyCellLength)
                FailCheck("key cell too long", static_cast<int>(r) + 1);
            if (static_cast<int>(r) >= result.keysRead && !cell.isEmpty())
                FailCheck("key filled after the keys read", static_cast<int>(r) + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const KeyTableData before = Before();
    KeyTableData first = before;
    const LayoutParseResult result = ParseLayoutFile(bytes, first, true);
    if (!result.headingOk) {
        if (const int key = FirstDifferentKey(first, before))
            FailCheck("a file that is not a layout file changed the keys", key);
        return 0;
    }
    CheckBounds(first, result);

    const QByteArray written = FormatLayoutFile(first);
    KeyTableData second = before;
    if (!ParseLayoutFile(written, second, false).headingOk)
        FailCheck("the written file does not read");
    if (const int key = FirstDifferentKey(first, second))
        FailCheck("the second read differs from the first", key);
    if (FormatLayoutFile(second) != written)
        FailCheck("writing the second read gives other bytes");
    return 0;
}
