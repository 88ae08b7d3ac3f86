#pragma once
// What the fuzz harnesses share: a failure that stops the run with a reason (libFuzzer then saves
// the input that caused it), and content equality of tables and key tables for the round trips.

#include <cstdio>
#include <cstdlib>

#include <QString>

#include "editor/KeyTable.h"
#include "editor/TransmitTable.h"

[[noreturn]] inline void FailCheck(const char* what, int where = 0)
{
    std::fprintf(stderr, "check failed: %s (%d)\n", what, where);
    std::abort();
}

// 0 when a and b hold the same cells and records; otherwise the first entry (1 to 200) that
// differs.
inline int FirstDifferentEntry(const TransmitTableData& a, const TransmitTableData& b)
{
    for (size_t i = 0; i < kTransmitEntryCount; ++i) {
        const TransmitCells& ca = a.cells[i];
        const TransmitCells& cb = b.cells[i];
        const TransmitEntry& ra = a.records[i];
        const TransmitEntry& rb = b.records[i];
        if (ca.Comments != cb.Comments || ca.Result != cb.Result || ca.Carry != cb.Carry ||
            ca.Frames != cb.Frames || ra.Twc != rb.Twc || ra.Twb != rb.Twb || ra.Twr != rb.Twr ||
            ra.TwpFirst != rb.TwpFirst || ra.TwpSecond != rb.TwpSecond || ra.Twd != rb.Twd)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// 0 when a and b hold the same key count and key cells; otherwise 1 + the first key that differs
// (1 for the key count).
inline int FirstDifferentKey(const KeyTableData& a, const KeyTableData& b)
{
    if (a.remKey != b.remKey)
        return 1;
    for (size_t r = 0; r < kKeyCount; ++r) {
        if (a.cells[r] != b.cells[r])
            return static_cast<int>(r) + 2;
    }
    return 0;
}
