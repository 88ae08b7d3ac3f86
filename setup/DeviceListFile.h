#pragma once
// The device-ID list file: one line per row of the list, from row 1 to the last row that holds a
// remote, each "[%03d]" followed, for a row with a remote, by ",CND:" condition, ",DID:" device ID,
// ",RCH:" channel as shown and ",MEM:" comment; CR LF line ends, no heading, nothing escaped (the
// reader takes everything after ",MEM:" to the end of the line). The comments are read back into
// the window; the rest comes from the device, and the file's own record stands in for a row the
// device has not reported yet.
//
// Encoding: code page 932, as the tool writes it on a Japanese Windows machine and as the table and
// layout files are, so a list file moves between machines unchanged. A comment holding a character
// that code page 932 lacks, or that would read back from it as another, would be lost that way: such
// a file is written as UTF-8 with a byte-order mark instead, and the reader takes a file that starts
// with that mark as UTF-8. Bytes that are no code page 932 character survive a read and a write
// unchanged.
//
// The file is named by the model and the device's own ID, which comes from the device: the name is
// made only from an ID of hex digits and "-", so no device text can lead out of the folder or name
// another kind of file.

#include <array>
#include <optional>

#include <QByteArray>
#include <QString>

inline constexpr int kListRows = 100;

struct DeviceListRow
{
    QString condition;
    QString deviceId;
    QString rch;
    QString comment;
    bool HoldsRemote() const { return !condition.isEmpty(); }
    bool IsEmpty() const
    {
        return condition.isEmpty() && deviceId.isEmpty() && rch.isEmpty() && comment.isEmpty();
    }
    friend bool operator==(const DeviceListRow&, const DeviceListRow&) = default;
};

// Row r (1 to 100) at index r - 1.
using DeviceListRows = std::array<DeviceListRow, kListRows>;

// A row without a remote keeps nothing, its comment included.
void DropRowsWithoutRemote(DeviceListRows& rows);

// The file's bytes for rows as they are: rows 1 to the last row with any text.
QByteArray FormatDeviceListFile(const DeviceListRows& rows);

// The comments the file restores, by row; no value where no record of the row carries ",MEM".
// A record is a line whose first character is "[" and fifth "]"; its row is the three characters
// between them (1 when they are not a number); row 0 is skipped, a row from 101 ends the reading. A
// line ends at CR or at the end of the file; LF bytes are skipped wherever they stand.
using DeviceListComments = std::array<std::optional<QString>, kListRows>;
DeviceListComments ParseDeviceListFile(const QByteArray& bytes);

// The whole records as the file holds them, read by the same rules: the condition, device ID and
// channel of a record that carries all four fields in the order they are written, and its comment.
// Rows without a record are empty.
DeviceListRows ParseDeviceListRecords(const QByteArray& bytes);

// The device's ID as the list label shows it: the 9 characters after the first "DevID: " in the
// caption. No value when the caption holds no "DevID: ".
std::optional<QString> ListLabelDeviceId(const QString& caption);

// folder (with its trailing separator) + model + device ID + ".Txt". No value, with *problem saying
// why, when the ID is not 9 characters of hex digits and "-".
std::optional<QString> DeviceListFileName(const QString& folder, const QByteArray& model,
                                          const QString& deviceId, QString* problem = nullptr);
