#include "support/FailingFolder.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

namespace {

// The tmpfs holds the files a test puts there first (a table file is some 70 KB).
constexpr char kTmpfsOptions[] = "size=1m,mode=0755";
// Who root becomes for a read-only folder: an ordinary user with no rights on the folder.
constexpr unsigned kNobody = 65534;
constexpr char kFillerName[] = ".filler";
constexpr char kProbeName[] = ".probe";

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString SystemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The folder and every folder below it.
QStringList FoldersIn(const QString& folder)
{
    QStringList folders{folder};
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << it.next();
    return folders;
}

// True when a new file in folder cannot be created or cannot take a byte.
bool WritesFail(const QString& folder)
{
    const QByteArray probe = Native(folder + u'/' + QLatin1String(kProbeName));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return true;
    const bool failed = ::write(fd, "x", 1) != 1;
    ::close(fd);
    ::unlink(probe.constData());
    return failed;
}

} // namespace

const char* WriteFailureName(WriteFailure failure)
{
    switch (failure) {
    case WriteFailure::ReadOnlyFolder:
        return "read-only folder";
    case WriteFailure::FullDisk:
        return "full disk";
    }
    return "?";
}

FailingFolder::FailingFolder()
{
    if (!tmp_.isValid())
        return;
    // Another file system user must reach the folder through its parent.
    ::chmod(Native(tmp_.path()).constData(), 0755);
    const QString path = tmp_.filePath(QStringLiteral("folder"));
    if (!QDir().mkpath(path))
        return;
    path_ = path;
    if (qEnvironmentVariableIsSet("VQX_TEST_NO_MOUNT"))
        return;
    mounted_ = ::mount("tmpfs", Native(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, kTmpfsOptions) == 0;
}

FailingFolder::~FailingFolder()
{
    Disarm();
    if (mounted_)
        ::umount2(Native(path_).constData(), MNT_DETACH);
}

QString FailingFolder::FilePath(const QString& name) const
{
    return path_ + u'/' + name;
}

bool FailingFolder::Arm(WriteFailure failure)
{
    Disarm();
    problem_.clear();
    method_.clear();
    if (path_.isEmpty()) {
        problem_ = QStringLiteral("no folder");
        return false;
    }
    armed_ = failure;
    isArmed_ = true;
    const bool armed = failure == WriteFailure::ReadOnlyFolder ? ArmReadOnly() : ArmFullDisk();
    if (armed && !WritesFail(path_)) {
        problem_ = QStringLiteral("writes still succeed with ") + method_;
        Disarm();
        return false;
    }
    if (!armed)
        Disarm();
    return armed;
}

bool FailingFolder::ArmReadOnly()
{
    const QByteArray path = Native(path_);
    if (mounted_) {
        method_ = QStringLiteral("tmpfs remounted read-only");
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    nullptr) != 0) {
            problem_ = SystemError("remount read-only");
            return false;
        }
        return true;
    }
    method_ = QStringLiteral("folder without write permission");
    permissionsChanged_ = true;
    for (const QString& folder : FoldersIn(path_)) {
        if (::chmod(Native(folder).constData(), 0555) != 0) {
            problem_ = SystemError("chmod");
            return false;
        }
    }
    if (::geteuid() == 0) {
        // Root writes anywhere; the thread's file system user id drops to an ordinary user, which
        // also drops root's file capabilities until it is put back.
        method_ += QStringLiteral(", entered as user nobody");
        savedFsuid_ = static_cast<unsigned>(::setfsuid(kNobody));
        fsuidChanged_ = true;
        if (static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1))) != kNobody) {
            problem_ = QStringLiteral("setfsuid is not allowed");
            return false;
        }
    }
    return true;
}

bool FailingFolder::ArmFullDisk()
{
    if (mounted_) {
        method_ = QStringLiteral("tmpfs filled up");
        return FillUp();
    }
    method_ = QStringLiteral("file size limit of 0 bytes");
    if (::getrlimit(RLIMIT_FSIZE, &savedLimit_) != 0) {
        problem_ = SystemError("getrlimit");
        return false;
    }
    // A write past the limit then fails with EFBIG instead of ending the process.
    savedXfszHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limitChanged_ = true;
    rlimit none = savedLimit_;
    none.rlim_cur = 0;
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) {
        problem_ = SystemError("setrlimit");
        return false;
    }
    return true;
}

// Writes a filler file until the tmpfs takes not one byte more.
bool FailingFolder::FillUp()
{
    const QByteArray filler = Native(FilePath(QLatin1String(kFillerName)));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        problem_ = SystemError("filler");
        return false;
    }
    static const char zeros[65536] = {};
    for (size_t chunk = sizeof zeros; chunk > 0; chunk /= 2) {
        while (::write(fd, zeros, chunk) == static_cast<ssize_t>(chunk)) {
        }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    if (!full)
        problem_ = SystemError("filling the tmpfs");
    return full;
}

void FailingFolder::Disarm()
{
    if (!isArmed_)
        return;
    isArmed_ = false;
    if (fsuidChanged_) {
        ::setfsuid(savedFsuid_);
        fsuidChanged_ = false;
    }
    if (permissionsChanged_) {
        for (const QString& folder : FoldersIn(path_))
            ::chmod(Native(folder).constData(), 0755);
        permissionsChanged_ = false;
    }
    if (limitChanged_) {
        ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
        std::signal(SIGXFSZ, savedXfszHandler_);
        limitChanged_ = false;
    }
    if (mounted_) {
        if (armed_ == WriteFailure::ReadOnlyFolder)
            ::mount(nullptr, Native(path_).constData(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr);
        else
            ::unlink(Native(FilePath(QLatin1String(kFillerName))).constData());
    }
}
