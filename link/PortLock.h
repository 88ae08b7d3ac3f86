#pragma once
// The lock files terminal programs leave beside a serial port they use: "LCK..ttyUSB0" in /run/lock
// (and /var/lock where that is a folder of its own), holding the user's PID as ten characters right
// aligned and a newline. Before the port opens, a lock naming a live process refuses it and a lock
// whose process has ended is removed; while the port is held its own lock is there. A lock folder
// this program may not write to is passed over: flock and exclusive mode still keep others out.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lock file names a device is known under (after links): "LCK.." and its base name, and for a
// device below /dev/pts also "LCK..pts3". The first one is the name this program writes.
QStringList PortLockNames(const QString& devicePath);

// The lock folders in the order they are searched and written: /run/lock, then /var/lock unless it
// leads to the same folder; the folders a test set instead.
QStringList PortLockFolders();
void SetPortLockFoldersForTesting(std::optional<QStringList> folders);

// A lock file's text for pid: ten characters right aligned and a newline.
QByteArray PortLockText(qint64 pid);
// The PID a lock file names: its text (spaces around it allowed), or the four-byte binary number some
// old programs write; 0 when it names none.
qint64 PortLockPid(const QByteArray& content);

// Who holds a lock: the process's command name, "a program" when it cannot be read.
QString LockOwnerName(qint64 pid);

// The lock this program keeps while it holds one port.
class PortLock
{
  public:
    PortLock() = default;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock();

    // Looks at every lock of devicePath: a live one refuses (false, with holder set to
    // "<program> (PID n)"); stale ones are removed. Then writes this program's own lock in the first
    // folder that takes it; none that does is no refusal.
    bool Take(const QString& devicePath, QString* holder);
    // Removes the lock written by Take, if it still names this process.
    void Release();

    // The lock file written, empty when none was (no writable folder).
    const QString& Path() const { return path_; }

  private:
    QString path_;
};
