// Round trip of the device-ID list file: the comments ParseDeviceListFile restores, put on rows
// that hold remotes as the device reports them, are written by FormatDeviceListFile and read back
// as the same comments, and writing those gives the same bytes again. Comments never hold a line
// break, since the reader ends a record at CR and drops LF.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "fuzz/RoundTripChecks.h"
#include "setup/DeviceListFile.h"

namespace {

// Rows as the remote setup window holds them after a read: a remote on every row that restored a
// comment, with that comment, and on every tenth row without one; the other rows are empty.
DeviceListRows RowsWithComments(const DeviceListComments& comments)
{
    static const QString kIds[] = {QStringLiteral("1A2B-3C4D"), QStringLiteral("FFFF-0000")};
    static const QString kChannels[] = {QStringLiteral(" 5"), QStringLiteral("26")};
    DeviceListRows rows;
    for (int r = 0; r < kListRows; ++r) {
        const auto i = static_cast<size_t>(r);
        if (!comments[i] && r % 10 != 3)
            continue;
        rows[i].condition = r % 2 ? QStringLiteral("休止") : QStringLiteral("〇");
        rows[i].deviceId = kIds[r % 2];
        rows[i].rch = kChannels[r % 2];
        rows[i].comment = comments[i].value_or(QString());
    }
    return rows;
}

// 0 when the rows that hold remotes read back their comments; otherwise the first row that does not.
int FirstLostComment(const DeviceListRows& rows, const DeviceListComments& read)
{
    for (int r = 0; r < kListRows; ++r) {
        const auto i = static_cast<size_t>(r);
        const bool expected = rows[i].HoldsRemote();
        if (read[i].has_value() != expected || (expected && *read[i] != rows[i].comment))
            return r + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DeviceListComments first = ParseDeviceListFile(bytes);
    for (int r = 0; r < kListRows; ++r) {
        const std::optional<QString>& comment = first[static_cast<size_t>(r)];
        if (comment && (comment->contains(u'\r') || comment->contains(u'\n')))
            FailCheck("a comment holds a line break", r + 1);
        if (comment && comment->size() > bytes.size())
            FailCheck("a comment is longer than the file", r + 1);
    }
    if (ParseDeviceListFile(bytes) != first)
        FailCheck("two reads of the same bytes differ");

    const DeviceListRows rows = RowsWithComments(first);
    const QByteArray written = FormatDeviceListFile(rows);
    const DeviceListComments second = ParseDeviceListFile(written);
    if (const int row = FirstLostComment(rows, second))
        FailCheck("the second read differs from the rows written", row);
    if (FormatDeviceListFile(RowsWithComments(second)) != written)
        FailCheck("writing the second read gives other bytes");
    return 0;
}
