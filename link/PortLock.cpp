#include "link/PortLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/AtomicFile.h"

namespace {

const QString kRunLock = QStringLiteral("/run/lock");
const QString kVarLock = QStringLiteral("/var/lock");
const QString kLockPrefix = QStringLiteral("LCK..");
const QString kPtsFolder = QStringLiteral("/dev/pts/");
const QString kPtsPrefix = QStringLiteral("pts");
// The temporary file a lock is written to before it is linked to its name, so that no other
// program ever reads a lock file without its PID.
const QString kTemporaryPrefix = QStringLiteral("LTMP.");
const QString kUnknownOwner = QStringLiteral("a program");
// The width of the PID in a lock file.
constexpr int kPidWidth = 10;
// More than any lock file holds, and any command name (the kernel keeps 16 bytes).
constexpr qint64 kReadLimit = 64;
// Other programs may take a lock between our look and our write; we look again this often.
constexpr int kTakeAttempts = 3;

std::optional<QStringList> injectedFolders;

// The locks this process holds now: a lock naming our own PID is live only when it is one of them
// (otherwise an earlier process with the same PID left it).
std::mutex heldMutex;
QStringList heldHere;

bool HeldHere(const QString& path)
{
    std::lock_guard lock(heldMutex);
    return heldHere.contains(path);
}

void NoteHeld(const QString& path, bool held)
{
    std::lock_guard lock(heldMutex);
    if (held)
        heldHere << path;
    else
        heldHere.removeAll(path);
}

bool ProcessAlive(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::optional<QByteArray> ReadLockFile(const QString& path)
{
    return ReadFileStart(path, kReadLimit);
}

// Writes this process's lock under name in folder: false when the folder does not take it, and
// errno EEXIST when another program's lock got there first.
bool WriteOwnLock(const QString& folder, const QString& name)
{
    const QByteArray temporary = QFile::encodeName(QDir(folder).filePath(kTemporaryPrefix + QString::number(::getpid())));
    const QByteArray target = QFile::encodeName(QDir(folder).filePath(name));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const QByteArray text = PortLockText(::getpid());
    // Readable by every user whatever the umask: other programs read it to learn who holds the port.
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() &&
                         ::fchmod(fd, 0644) == 0;
    ::close(fd);
    const bool linked = written && ::link(temporary.constData(), target.constData()) == 0;
    const int linkErrno = errno;
    ::unlink(temporary.constData());
    errno = linkErrno;
    return linked;
}

} // namespace

QStringList PortLockNames(const QString& devicePath)
{
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    const QString device = canonical.isEmpty() ? devicePath : canonical;
    const QString base = QFileInfo(device).fileName();
    if (base.isEmpty())
        return {};
    QStringList names{kLockPrefix + base};
    if (device.startsWith(kPtsFolder))
        names << kLockPrefix + kPtsPrefix + base;
    return names;
}

QStringList PortLockFolders()
{
    if (injectedFolders)
        return *injectedFolders;
    QStringList folders{kRunLock};
    const QString run = QFileInfo(kRunLock).canonicalFilePath();
    const QString var = QFileInfo(kVarLock).canonicalFilePath();
    if (!var.isEmpty() && var != run)
        folders << kVarLock;
    return folders;
}

void SetPortLockFoldersForTesting(std::optional<QStringList> folders)
{
    injectedFolders = std::move(folders);
}

QByteArray PortLockText(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(kPidWidth, ' ') + '\n';
}

qint64 PortLockPid(const QByteArray& content)
{
    // Text only when every byte is a digit, a sign or white space: a binary PID such as 12345
    // (39 30 00 00) would otherwise read as the text "90", and the live lock as stale.
    const bool text = std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    bool ok = false;
    const qint64 pid = text ? content.trimmed().toLongLong(&ok) : 0;
    if (ok)
        return pid > 0 ? pid : 0;
    if (!text && content.size() == static_cast<qsizetype>(sizeof(int32_t))) {
        int32_t binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

QString LockOwnerName(qint64 pid)
{
    const QString name =
        QString::fromLocal8Bit(ReadFileStart(QStringLiteral("/proc/%1/comm").arg(pid), kReadLimit).value_or(QByteArray()))
            .trimmed();
    return name.isEmpty() ? kUnknownOwner : name;
}

PortLock::~PortLock()
{
    Release();
}

bool PortLock::Take(const QString& devicePath, QString* holder)
{
    Release();
    const QStringList names = PortLockNames(devicePath);
    if (names.isEmpty())
        return true;
    const QStringList folders = PortLockFolders();
    const qint64 self = ::getpid();
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        for (const QString& folder : folders) {
            for (const QString& name : names) {
                const QString path = QDir(folder).filePath(name);
                const std::optional<QByteArray> content = ReadLockFile(path);
                if (!content)
                    continue;
                const qint64 pid = PortLockPid(*content);
                const bool live = pid == self ? HeldHere(path) : ProcessAlive(pid);
                if (live) {
                    if (holder)
                        *holder = QStringLiteral("%1 (PID %2)").arg(LockOwnerName(pid)).arg(pid);
                    return false;
                }
                // Its program has ended without removing it.
                QFile::remove(path);
            }
        }
        bool lostRace = false;
        for (const QString& folder : folders) {
            if (WriteOwnLock(folder, names.first())) {
                path_ = QDir(folder).filePath(names.first());
                NoteHeld(path_, true);
                return true;
            }
            if (errno == EEXIST) {
                lostRace = true;
                break;
            }
        }
        if (!lostRace)
            return true; // no folder we may write to: the port is kept by flock and exclusive mode alone
    }
    return true;
}

void PortLock::Release()
{
    if (path_.isEmpty())
        return;
    // Only our own: a lock that names another process is not ours to remove.
    const std::optional<QByteArray> content = ReadLockFile(path_);
    if (content && PortLockPid(*content) == ::getpid())
        QFile::remove(path_);
    NoteHeld(path_, false);
    path_.clear();
}
