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

// A port a search could not open: its device path and the errno of the attempt.
struct FailedOpen
{
    QString devicePath;
    int errnoValue = 0;
};

// Why a search found no device, in plain words: of the failed opens (in the order tried) the first
// refused for permission or because another program holds the port (a device that is there but
// cannot be used), else the configured port's own failure unless it simply does not exist (which
// the search's "not found" already says). Empty when none applies.
QString ExplainFailedSearch(const QList<FailedOpen>& failures, const QString& configuredPath);

// The name of the group that owns the device file (after links); empty when it cannot be read.
QString DeviceGroupName(const QString& devicePath);

// The programs (command names) other than this process that hold the device open, from the
// descriptor links under procRoot (normally "/proc"); the device is matched after links.
QStringList DeviceHolders(const QString& devicePath, const QString& procRoot);

// Lookups used by ExplainPortOpenError, replaceable for tests; std::nullopt restores the system's.
struct PortErrorLookups
{
    std::function<QString(const QString& devicePath)> groupOf;
    std::function<QStringList(const QString& devicePath)> holdersOf;
};
void SetPortErrorLookupsForTesting(std::optional<PortErrorLookups> lookups);
