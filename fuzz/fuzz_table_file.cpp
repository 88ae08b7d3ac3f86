// Round trip of the table file: whatever ParseTableFile accepts, FormatTableFile writes and
// ParseTableFile reads back as the same table, and writing that gives the same bytes again. A read
// that fails leaves the table it was given as it was. Cells, entries and service log lines stay
// within their bounds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QByteArray>

#include "editor/TableFile.h"
#include "fuzz/RoundTripChecks.h"

namespace {

// A filled table to read into, so a failed read that changed anything shows.
const TransmitTableData& Before()
{
    static const std::unique_ptr<TransmitTableData> table = [] {
        auto t = std::make_unique<TransmitTableData>();
        for (int n = 0; n < kTransmitEntryCount; ++n) {
            const auto i = static_cast<size_t>(n);
            t->cells[i] = {QStringLiteral("before %1").arg(n), QStringLiteral("R"), QStringLiteral("K"),
                           QStringLiteral("3")};
            t->records[i].Twc = n + 1;
            t->records[i].Twb = 2;
            t->records[i].Twd[0] = 0xA;
        }
        return t;
    }();
    return *table;
}

void CheckBounds(const TransmitTableData& table, const TableParseResult& result)
{
    if (result.entriesRead < 0 || result.entriesRead > kTransmitEntryCount)
        FailCheck("entries read out of range", result.entriesRead);
    for (const QString& line : result.serviceLog) {
        if (line.size() > kMaxServiceLogLineLength)
            FailCheck("service log line too long", static_cast<int>(line.size()));
    }
    for (int n = 0; n < kTransmitEntryCount; ++n) {
        const TransmitCells& cells = table.cells[static_cast<size_t>(n)];
        if ((n < result.entriesRead) == cells.Carry.isEmpty())
            FailCheck("Carry filled outside the entries read", n + 1);
        for (const QString* text : {&cells.Carry, &cells.Frames, &cells.Comments, &cells.Result}) {
            if (text->size() > kMaxTableCellLength)
                FailCheck("cell too long", n + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two tables kept from run to run: 850 KB each, too much to allocate for every input.
    static const auto first = std::make_unique<TransmitTableData>();
    static const auto second = std::make_unique<TransmitTableData>();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    *first = Before();
    const TableParseResult result = ParseTableFile(bytes, *first, true);
    if (result.status != TableParseResult::Status::Ok) {
        if (const int entry = FirstDifferentEntry(*first, Before()))
            FailCheck("a failed read changed the table", entry);
        return 0;
    }
    CheckBounds(*first, result);

    const QByteArray written = FormatTableFile(*first);
    *second = Before();
    if (ParseTableFile(written, *second, false).status != TableParseResult::Status::Ok)
        FailCheck("the written file does not read");
    if (const int entry = FirstDifferentEntry(*first, *second))
        FailCheck("the second read differs from the first", entry);
    if (FormatTableFile(*second) != written)
        FailCheck("writing the second read gives other bytes");
    return 0;
}
