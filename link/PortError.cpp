/*
 * Turns the errno of a failed open into advice for the user, adding the group that owns the device
 * or the programs that hold it where that helps. The group comes from the device file, the holders
 * from a walk over the descriptor links of the running processes, unless a test has replaced these
 * lookups. For a whole search, one failure is picked as the one worth telling. Holders are looked
 * up when the text is built, so they reflect that moment and not the failed open itself.
 */
#include "link/PortError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/AtomicFile.h"

namespace {

const QString kProcRoot = QStringLiteral("/proc");
// More than any command name is long (the kernel keeps 16 bytes).
constexpr qint64 kCommLimit = 256;
// A descriptor's fdinfo is a few short lines.
constexpr qint64 kFdInfoLimit = 4096;

std::optional<PortErrorLookups> injectedLookups;

QString GroupOf(const QString& devicePath)
{
    // Each lookup is tested on its own, so a test can replace one and leave the other to the
    // system; calling an empty std::function would throw.
    return injectedLookups && injectedLookups->groupOf ? injectedLookups->groupOf(devicePath)
                                                       : DeviceGroupName(devicePath);
}

QStringList HoldersOf(const QString& devicePath)
{
    return injectedLookups && injectedLookups->holdersOf ? injectedLookups->holdersOf(devicePath)
                                                         : DeviceHolders(devicePath, kProcRoot);
}

QString PermissionText(const QString& devicePath)
{
    const QString group = GroupOf(devicePath);
    // Joining the group root would hand out far more than the port.
    if (group.isEmpty() || group == QLatin1String("root"))
        return QStringLiteral("Permission denied: your user may not open %1; ask the administrator for "
                              "access to it (for example a udev rule), then plug the adapter in again.")
            .arg(devicePath);
    // The group fills both places marked %1. Passing both values in one arg call keeps a percent
    // sign in the path from being taken for a place marker.
    return QStringLiteral("Permission denied: add your user to the group \"%1\" that owns %2 "
                          "(sudo usermod -aG %1 $USER), then log out and in again.")
        .arg(group, devicePath);
}

QString BusyText(const QString& devicePath)
{
    return ExplainBusyPort(devicePath, HoldersOf(devicePath));
}

// A file as the kernel tells it apart: the same inode, or the same character device under
// another node.
struct FileIdentity
{
    // Inode numbers are unique only within one file system, so the two are compared together.
    dev_t device = 0;
    ino_t inode = 0;
    bool characterDevice = false;
    // The device number a node stands for; it means something only when characterDevice is set,
    // which Same checks on both sides.
    dev_t rdev = 0;

    bool Same(const FileIdentity& other) const
    {
        return (device == other.device && inode == other.inode) ||
               (characterDevice && other.characterDevice && rdev == other.rdev);
    }
};

std::optional<FileIdentity> IdentityOf(const QByteArray& path)
{
    struct stat st{};
    // stat follows links, so a descriptor link gives the identity of the open file behind it.
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, S_ISCHR(st.st_mode), st.st_rdev};
}

const QString kPtsFolder = QStringLiteral("/dev/pts/");
const QString kPtyMasters[] = {QStringLiteral("/dev/ptmx"), QStringLiteral("/dev/pts/ptmx")};
const QByteArray kTtyIndex = "tty-index:";

// True when the descriptor fd of the process in processFolder is a pseudo-terminal master for the
// terminal numbered ptsIndex, or a master whose terminal the kernel does not tell.
bool HoldsMasterOf(const QString& processFolder, const QString& fd, const QString& ptsIndex)
{
    const std::optional<QByteArray> info =
        ReadFileStart(processFolder + QStringLiteral("/fdinfo/") + fd, kFdInfoLimit);
    // When in doubt the process counts as the far end, so it is left out rather than wrongly named
    // as a user of the port.
    if (!info)
        return true;
    for (const QByteArray& line : info->split('\n')) {
        // For /dev/pts/3 the index is "3"; trimming removes the blank space between the label and
        // the number.
        if (line.startsWith(kTtyIndex))
            return line.mid(kTtyIndex.size()).trimmed() == ptsIndex.toLatin1();
    }
    return true;
}

} // namespace

QString ExplainLockedPort(const QString& devicePath, const QString& holder)
{
    return QStringLiteral("Port in use: %1 is locked by %2; close it and try again.").arg(devicePath, holder);
}

QString ExplainBusyPort(const QString& devicePath, const QStringList& holders)
{
    if (holders.isEmpty())
        return QStringLiteral("Port in use: another program holds %1; close it and try again.")
            .arg(devicePath);
    return QStringLiteral("Port in use: %1 holds %2; close it and try again.")
        .arg(holders.join(QStringLiteral(", ")), devicePath);
}

QString ExplainPortOpenError(const QString& devicePath, int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return QString();
    case EACCES:
    case EPERM:
        return PermissionText(devicePath);
    case EBUSY:
    case EAGAIN: // the lock is held
        return BusyText(devicePath);
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("Not found: %1 does not exist; the adapter is not plugged in.").arg(devicePath);
    case EIO:
        return QStringLiteral("Input/output error: %1 does not answer; the adapter was pulled out or the "
                              "port has no hardware behind it. Plug it in again or choose another port.")
            .arg(devicePath);
    case ENOTTY:
        return QStringLiteral("Not a serial port: %1 is no serial device; choose another port.")
            .arg(devicePath);
    default:
        // strerror answers in the encoding of the locale, hence the conversion from local 8-bit
        // text.
        return QStringLiteral("%1: %2 could not be opened.")
            .arg(QString::fromLocal8Bit(std::strerror(errnoValue)), devicePath);
    }
}

QString ExplainFailedSearch(const QList<FailedOpen>& failures, const QString& configuredPath)
{
    const auto explain = [](const FailedOpen& failure) {
        // A stored explanation wins, because a new lookup could find that the holder has gone by
        // now.
        return failure.problem.isEmpty() ? ExplainPortOpenError(failure.devicePath, failure.errnoValue)
                                         : failure.problem;
    };
    // This pass ignores which port is configured: if the configured port failed with EIO and a
    // later one with EACCES, the later one is explained.
    for (const FailedOpen& failure : failures) {
        const int e = failure.errnoValue;
        if (e == EACCES || e == EPERM || e == EBUSY || e == EAGAIN)
            return explain(failure);
    }
    // A port that is not there is what "not found" already says.
    for (const FailedOpen& failure : failures) {
        if (failure.devicePath == configuredPath && failure.errnoValue != ENOENT)
            return explain(failure);
    }
    return QString();
}

QString DeviceGroupName(const QString& devicePath)
{
    struct stat st{};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0)
        return QString();
    // getgrgid_r with a buffer that grows: a group with many members needs more than a page.
    std::vector<char> buffer(4096);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int result = ::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 4096 bytes to 1 MiB at most, in eight steps; after that ERANGE
        // is handled like any other failure, so the loop ends.
        if (result == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A group without a name is given by its number, for example "1001".
        if (result != 0 || !found)
            return QString::number(st.st_gid);
        // gr_name points into the buffer, so it is copied before the buffer goes out of scope.
        return QString::fromLocal8Bit(found->gr_name);
    }
}

QStringList DeviceHolders(const QString& devicePath, const QString& procRoot)
{
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const std::optional<FileIdentity> wanted = IdentityOf(QFile::encodeName(device));
    if (!wanted)
        return {};
    // "3" for /dev/pts/3. It is empty for a device that is no pseudo-terminal, and that turns off
    // the check for masters below.
    const QString ptsIndex = device.startsWith(kPtsFolder) ? device.mid(kPtsFolder.size()) : QString();
    const QString self = QString::number(::getpid());
    const QDir proc(procRoot);
    QStringList holders;
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        // The proc folder also has entries that are no processes, such as "sys". This process is
        // skipped because it may have the device open itself.
        if (!numeric || pid == self)
            continue;
        // Another user's descriptors cannot be read; those processes stay unnamed.
        const QString processFolder = proc.filePath(pid);
        const QDir fds(processFolder + QStringLiteral("/fd"));
        bool holds = false;
        bool farEnd = false;
        // QDir::System brings in descriptors that lead to devices, which QDir::Files alone would
        // miss.
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray link = QFile::encodeName(fds.filePath(fd));
            if (!ptsIndex.isEmpty()) {
                const QString target = QFile::symLinkTarget(QFile::decodeName(link));
                // Masters of different terminals show the same path, so the link tells only that
                // this is a master; its fdinfo tells for which terminal.
                if (std::find(std::begin(kPtyMasters), std::end(kPtyMasters), target) != std::end(kPtyMasters)) {
                    farEnd = farEnd || HoldsMasterOf(processFolder, fd, ptsIndex);
                    continue;
                }
            }
            const std::optional<FileIdentity> open = IdentityOf(link);
            // A descriptor closed since the folder was listed has no identity any more and does
            // not count.
            holds = holds || (open && open->Same(*wanted));
        }
        // The far end wins over holding: a process that has both the master and the terminal
        // itself open is still left out.
        if (!holds || farEnd)
            continue;
        // The process may have ended by now or its name may be unreadable; the empty name then
        // gets a general word below, and the PID is still shown.
        QString name =
            QString::fromLocal8Bit(ReadFileStart(proc.filePath(pid + QStringLiteral("/comm")), kCommLimit)
                                       .value_or(QByteArray()))
                .trimmed();
        if (name.isEmpty())
            name = QStringLiteral("a program");
        holders << QStringLiteral("%1 (PID %2)").arg(name, pid);
    }
    return holders;
}

void SetPortErrorLookupsForTesting(std::optional<PortErrorLookups> lookups)
{
    injectedLookups = std::move(lookups);
}
