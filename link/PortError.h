#pragma once
// Why a serial port could not be opened, in plain words: from the errno of the failed open and the
// device file, a sentence that tells the user what to do (join the group that owns the device,
// close the program that holds it, plug the adapter in).

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// The added explanation for a failed open of devicePath with errnoValue; empty when there is
// nothing useful to add (errnoValue 0). The short status texts stay as they are; this text goes
// after them.
QString ExplainPortOpenError(const QString& devicePath, int errnoValue);

// The explanation for a port refused because another program's lock file names it; holder is
// "<program> (PID n)".
QString ExplainLockedPort(const QString& devicePath, const QString& holder);

// The explanation for a port that the programs in holders ("<program> (PID n)") have open.
QString ExplainBusyPort(const QString& devicePath, const QStringList& holders);

// A port a search could not open: its device path, the errno of the attempt and, when known, the
// explanation found at the moment it failed (which ExplainFailedSearch then uses as it is).
struct FailedOpen
{
    QString devicePath;
    int errnoValue = 0;
    QString problem{};
};

// Why a search found no device, in plain words: of the failed opens (in the order tried) the first
// refused for permission or because another program holds the port (a device that is there but
// cannot be used), else the configured port's own failure unless it simply does not exist (which
// the search's "not found" already says). Empty when none applies.
QString ExplainFailedSearch(const QList<FailedOpen>& failures, const QString& configuredPath);

// The name of the group that owns the device file (after links); empty when it cannot be read.
QString DeviceGroupName(const QString& devicePath);

// The programs other than this process that hold the device open, as "<program> (PID n)", from the
// descriptor links under procRoot (normally "/proc"); the device is matched after links (the same
// file, or the same character device under another node). The process at the far end of a
// pseudo-terminal (it holds the terminal's master side, or a master whose terminal the kernel does
// not name) is the line's other end, not a user of the port, and is left out.
QStringList DeviceHolders(const QString& devicePath, const QString& procRoot);

// Lookups used by ExplainPortOpenError, replaceable for tests; std::nullopt restores the system's.
struct PortErrorLookups
{
    std::function<QString(const QString& devicePath)> groupOf;
    std::function<QStringList(const QString& devicePath)> holdersOf;
};
void SetPortErrorLookupsForTesting(std::optional<PortErrorLookups> lookups);
