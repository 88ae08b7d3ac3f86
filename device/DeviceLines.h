#pragma once
// The device's wire lines for registering, reading back and test-firing: the key rows
// "Kdata:%02d" with their eight slots, the field lines of a transmit entry, the store and fire
// commands, and the parsers for the key lines of a read back and for the device's key notices.
// Pure functions on texts; the sequences that send them live in DeviceOperation.

#include <array>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "editor/KeyTable.h"
#include "editor/TransmitTable.h"
#include "config/DeviceModel.h"

// Fixed commands.
inline constexpr char kSetupKysetCommand[] = "Setup:KYSET";
inline constexpr char kKsaveCommand[] = "Ksave";
inline constexpr char kKloadCommand[] = "Kload";

// The key-row prefix of a register and of a read back, and the slot of an empty step.
inline constexpr char kKdataPrefix[] = "Kdata:";
inline constexpr char kEmptyKdataSlot[] = ",---(--:--)";

// One slot of a key row, from a key cell "%03d(F%02d:W%02d)" read by character position: the entry
// t (characters 1 to 3, 0 when not a number); ",---(--:--)" when t is 0 or less, otherwise
// ",%03d(%02d:%02d)" with t, F (characters 6 and 7, 3 when not a number) and W (characters 10 and
// 11, 1 when not a number).
QByteArray KdataSlot(const QString& keyCell);

// Whether a key cell can be sent as it stands. A cell of numbers in the form "%d(F%d:W%d)" that
// names an entry (above 0) must have them in exactly three, two and two digits: the wire reads them
// by character position, so a longer or shorter number would shift the slot or turn into another
// value. Cells in any other form (a count that is not a number) go by the defaults of KdataSlot.
bool KeyCellFitsWire(const QString& keyCell);

// "Kdata:%02d" with the key number, followed by the slots of its eight steps.
QByteArray BuildKdataLine(int key, const std::array<QString, kStepCount>& cells);

// The field lines of an entry, in sending order: "Twc:%03d", "Twb:%03d", "Twr:%03d", the pairs
// "Twp:%01X:%05d,%06d" from pair 0 up to and including the first pair whose two values are 0 (at
// most 16), and "Twd:" with EncodeTwd.
QList<QByteArray> EntryFieldLines(const TransmitEntry& entry);

// "Tws:%03d": store the field lines just sent as entry n.
QByteArray EntryStoreLine(int n);
// "Twf:%03d": fire the field lines just sent as entry n.
QByteArray EntryFireLine(int n);
// "Twt:%03d,%03d": fire the stored entry with an F count.
QByteArray KeyStepFireLine(int entry, int frames);

// The key cells a read-back line "Kdata:" gives: the key (characters 7 and 8, 1 when not a number)
// and the cells of steps 1, 2, ... up to the slot that stops the line (table number 0 or not a
// number, F count 0 or not a number, W count "--", or the end of the line); at most eight.
struct KeyLineCells
{
    int key = 0;
    QStringList cells; // "%03d(F%02d:W%02d)" for step 1 onward
};
// No value when the key is not a key row (1 to 70): such a line is ignored.
std::optional<KeyLineCells> ParseKeyLine(QByteArrayView line);

// The key row named by a "Dev:" notice: the two characters after the first "KID:" as a hex number.
// No value without "KID:", when they are not hex, or when the number is not a key row (1 to 70).
std::optional<int> ParseKeyNotice(QByteArrayView line);

// The key and step named by a "DID:" notice: the two characters after the first "KNO:" as a
// decimal key row (1 to 70), and the two characters after the first ", R" as a step (1 to 8).
struct KeyStepNotice
{
    int key = 0;
    std::optional<int> step; // no value without ", R" or when it names no step column
};
// No value without "KNO:" or when it names no key row.
std::optional<KeyStepNotice> ParseKeyStepNotice(QByteArrayView line);

// The F count of a key cell for the key step test: characters 6 and 7, 3 when not a number.
int KeyCellFrames(const QString& keyCell);


// The service-mode log line when the open port hung up: "Port /dev/ttyUSB0 hung up: the adapter
// was unplugged or its cable pulled".
QString PortHungUpLogLine(const QString& port);
