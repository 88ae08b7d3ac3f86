#pragma once
// Tells when serial ports come and go: watches the device folders (normally /dev and
// /dev/serial/by-id) through the kernel's file notifications, so it costs nothing while nothing
// changes. A folder that does not exist yet (/dev/serial/by-id appears with the first USB adapter)
// is watched through its nearest existing parent until it does. Changes that arrive together (the
// device node, then its links a moment later) are reported once.

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

class PortWatcher : public QObject
{
    Q_OBJECT

  public:
    explicit PortWatcher(const QStringList& folders, QObject* parent = nullptr);

    // The folders being watched right now (a missing folder stands in as its nearest parent).
    QStringList WatchedFolders() const { return watcher_.directories(); }

    // Changes closer together than this are reported as one.
    static constexpr int kSettleMs = 100;

  signals:
    void PortsChanged();

  private:
    void Rewatch();
    void FolderChanged();

    QStringList folders_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

// The folders a watcher follows by default: /dev and the folder of stable port names.
QStringList PortWatchFolders();
