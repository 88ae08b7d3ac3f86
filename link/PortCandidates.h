#pragma once
// The ports a port search tries: the serial ports the system knows, with the configured port first,
// so that the usual case (the device is where it was) answers on the first try.

#include <optional>

#include <QString>
#include <QStringList>

// Serial ports listed under a sysfs tty class folder (normally "/sys/class/tty") as "/dev/<name>",
// in natural order (ttyS2 before ttyS10). Entries without a device link (virtual terminals, pty
// masters), UART placeholders whose type reads 0 (no UART detected) and the active system consoles
// are left out.
QStringList SystemSerialPorts(const QString& ttyClassRoot);

// The active system consoles as "/dev/<name>", from "console/active" under the tty class folder
// (blank-separated names such as "tty0 ttyS0"); empty when the system names none. A search must
// not send its probe to a console, nor leave it in raw mode.
QStringList ActiveConsoles(const QString& ttyClassRoot);

// The configured port (when its device exists and is not one of the excluded devices) first, then
// the system's ports that name a different device. The configured name is kept as written ("COM3"
// stays "COM3").
QStringList PortCandidatesFrom(const QStringList& systemPorts, const QString& configuredPort,
                               const QStringList& excludedDevices = {});

// The links in a folder of stable port names (normally "/dev/serial/by-id") whose device exists,
// as full paths in natural order. Such a name stays the same when the adapter is plugged into
// another USB socket.
QStringList StableSerialPorts(const QString& stableFolder);

// The system's ports with each one that a stable name points at replaced by that name, followed by
// the stable names that point at none of them.
QStringList PreferStableNames(const QStringList& systemPorts, const QStringList& stablePorts);

// For a USB adapter's tty (e.g. "ttyUSB0") under a sysfs tty class folder: its USB product and
// serial number, e.g. "FT232R USB UART, serial A50285BI"; empty for a port that is not on USB or
// whose device says neither.
QString UsbPortHint(const QString& ttyName, const QString& ttyClassRoot);

// The hint of UsbPortHint for a port name (a stable link, a device path or "COMn").
QString PortHint(const QString& portName);

// What tells one adapter from another: the stable names (file names in the stable folder) that lead
// to its device, and the USB product and serial number of the device behind its tty.
struct AdapterIdentity
{
    QStringList stableNames;
    QString usbProduct;
    QString usbSerial;

    bool IsEmpty() const { return stableNames.isEmpty() && usbSerial.isEmpty(); }
};

// The identity of the adapter a port name leads to now; empty when it leads nowhere or has neither
// a stable name nor a USB serial number (a built-in port, a pseudo-terminal).
AdapterIdentity AdapterIdentityOf(const QString& portName, const QString& stableFolder,
                                  const QString& ttyClassRoot);
// The identity under the system's stable folder and sysfs.
AdapterIdentity AdapterIdentityOf(const QString& portName);

// True when now is the adapter before was: a stable name in common, or the same USB serial number
// and product. Two ports that neither has anything to tell apart count as the same (a built-in port
// or a simulator coming back); one known and one unknown do not.
bool SameAdapter(const AdapterIdentity& before, const AdapterIdentity& now);

// The folder of stable port names: "/dev/serial/by-id", or the folder a test set
// (std::nullopt goes back to the real one).
QString StablePortFolder();
void SetStablePortFolderForTesting(std::optional<QString> folder);

// The serial ports present now, for people to choose from: the system's ports under their stable
// names where they have one, without the active consoles.
QStringList AvailableSerialPorts();

// The candidates for the current settings: the injected list when a test set one, otherwise the
// system's ports from sysfs (under their stable names where they have one) and rs232c.PortName,
// without the active consoles.
QStringList PortCandidates();

// What the link panel and the COM dialog's port list say when the machine has no serial port.
inline constexpr char kNoSerialPortFound[] = "no serial port found";

// True when there is no port to try at all: the configured port does not exist and the candidates
// (the system's ports, or the list a test set) are none.
bool NoSerialPortFound();

// Replaces the candidate list for tests; std::nullopt goes back to the system's ports.
void SetPortCandidatesForTesting(std::optional<QStringList> candidates);
