/*
 * Keeps the directory watches in step with which folders exist and merges bursts of changes into
 * one signal. Each directory change first recomputes the watches, then restarts a single-shot
 * timer whose timeout emits PortsChanged.
 */
#include "link/PortWatcher.h"

#include <QDir>
#include <QFileInfo>

#include "link/PortCandidates.h"

namespace {

const QString kDevFolder = QStringLiteral("/dev");

// The folder itself when it exists, otherwise its nearest existing parent; empty when none exists.
QString NearestExistingFolder(const QString& folder)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        if (QFileInfo(path).isDir())
            return path;
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, so an unchanged path ends the climb.
        if (parent == path)
            return QString();
        path = parent;
    }
}

} // namespace

PortWatcher::PortWatcher(const QStringList& folders, QObject* parent) : QObject(parent), folders_(folders)
{
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &PortWatcher::PortsChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::FolderChanged);
    Rewatch();
}

void PortWatcher::Rewatch()
{
    QStringList wanted;
    for (const QString& folder : folders_) {
        const QString existing = NearestExistingFolder(folder);
        // Two folders can resolve to one: with /dev/serial missing, /dev/serial/by-id stands in as
        // /dev, which is watched once.
        if (!existing.isEmpty() && !wanted.contains(existing))
            wanted << existing;
    }
    const QStringList watched = watcher_.directories();
    QStringList gone;
    for (const QString& folder : watched) {
        if (!wanted.contains(folder))
            gone << folder;
    }
    // Only the differences are applied, so a folder that stays wanted keeps its watch without a
    // gap.
    if (!gone.isEmpty())
        watcher_.removePaths(gone);
    QStringList added;
    for (const QString& folder : wanted) {
        if (!watched.contains(folder))
            added << folder;
    }
    if (!added.isEmpty())
        watcher_.addPaths(added);
}

void PortWatcher::FolderChanged()
{
    // A folder may have appeared (watch it instead of its parent) or vanished (watch its parent).
    Rewatch();
    // Starting a running timer begins its 100 ms again, so the signal follows the last change of a
    // burst.
    settle_.start();
}

QStringList PortWatchFolders()
{
    return {kDevFolder, StablePortFolder()};
}
