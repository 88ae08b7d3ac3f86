#include "base/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// The temporary file of a write: hidden beside the target, with a mark of its own, so that one a
// killed write left behind can be recognised and removed.
constexpr char kTemporaryMark[] = ".vqx-";
constexpr int kTemporarySuffixLength = 6;
// A temporary file this old belongs to no write still running.
constexpr int kStaleTemporarySeconds = 60;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString TemporaryPrefix(const QString& fileName)
{
    return QLatin1Char('.') + fileName + QLatin1String(kTemporaryMark);
}

// Removes the temporary files of earlier writes of fileName that were never finished.
void RemoveStaleTemporaries(const QDir& folder, const QString& fileName)
{
    const QString prefix = TemporaryPrefix(fileName);
    const QDateTime staleBefore = QDateTime::currentDateTime().addSecs(-kStaleTemporarySeconds);
    const QFileInfoList entries =
        folder.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.size() == prefix.size() + kTemporarySuffixLength && name.startsWith(prefix) &&
            entry.lastModified() < staleBefore)
            QFile::remove(entry.filePath());
    }
}

// Creates a new temporary file for fileName in folder; the descriptor, or -1 with errno set.
int CreateTemporary(const QDir& folder, const QString& fileName, QByteArray* temporaryPath)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        for (int i = 0; i < kTemporarySuffixLength; ++i)
            suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
        *temporaryPath = QFile::encodeName(folder.filePath(TemporaryPrefix(fileName) + suffix));
        // 0666 less the umask, as any new file of the user's.
        const int fd = ::open(temporaryPath->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const QByteArray& data, const AtomicFileHooks& hooks)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = hooks.write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Makes a rename in the folder survive a power cut.
void SyncFolder(const QDir& folder, const AtomicFileHooks& hooks)
{
    const int fd = ::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    hooks.syncFolder(fd);
    ::close(fd);
}

} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    return WriteFileAtomically(path, data, error, AtomicFileHooks{});
}

namespace {

// The file a path leads to: a symbolic link (or a chain of them) is written through, so that the
// link stays and its target, in the target's own folder, gets the new contents.
QString FileBehindLinks(const QString& path)
{
    constexpr int kMaxLinks = 40; // as the system's own limit on a path's links
    QFileInfo info(path);
    for (int hops = 0; info.isSymLink() && hops < kMaxLinks; ++hops)
        info = QFileInfo(info.symLinkTarget());
    return info.absoluteFilePath();
}

} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         const AtomicFileHooks& hooks)
{
    const auto fail = [&](int errnoValue, const QByteArray& temporary) {
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        if (error)
            *error = ErrnoText(errnoValue);
        return false;
    };
    const QFileInfo target(FileBehindLinks(path));
    const QDir folder = target.absoluteDir();
    const QString fileName = target.fileName();
    if (fileName.isEmpty())
        return fail(EISDIR, {});
    RemoveStaleTemporaries(folder, fileName);

    QByteArray temporary;
    const int fd = CreateTemporary(folder, fileName, &temporary);
    if (fd < 0)
        return fail(errno, {});
    // A file that is replaced keeps its permissions.
    struct stat old
    {
    };
    if (::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    // Every byte on the disk before the new name points at it.
    if (!WriteAll(fd, data, hooks) || hooks.syncFile(fd) != 0) {
        const int why = errno;
        ::close(fd);
        return fail(why, temporary);
    }
    if (::close(fd) != 0)
        return fail(errno, temporary);
    if (hooks.rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return fail(errno, temporary);
    SyncFolder(folder, hooks);
    if (error)
        error->clear();
    return true;
}

ReadStatus ReadWholeFileStatus(const QString& path, QByteArray* data, qint64* fileSize, QString* error,
                               qint64 maxSize)
{
    auto fail = [&](const QString& reason) {
        if (data)
            data->clear();
        if (error)
            *error = reason;
        return ReadStatus::CannotOpen;
    };
    if (fileSize)
        *fileSize = 0;

    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("No such file"));
    if (!info.isFile())
        return fail(QStringLiteral("Not a regular file"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const qint64 size = file.size();
    if (fileSize)
        *fileSize = size;
    if (size > maxSize)
        return fail(QStringLiteral("File too large"));

    // Read up to one byte past the cap, so a file that grows while it is read is caught too.
    QByteArray content;
    content.reserve(static_cast<qsizetype>(size));
    char buffer[65536];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return fail(file.errorString());
        if (n == 0)
            break;
        content.append(buffer, static_cast<qsizetype>(n));
        if (content.size() > maxSize)
            return fail(QStringLiteral("File too large"));
    }
    if (data)
        *data = std::move(content);
    if (error)
        error->clear();
    return ReadStatus::Ok;
}

std::optional<QByteArray> ReadFileStart(const QString& path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(std::max<qint64>(limit, 0)), Qt::Uninitialized);
    qsizetype done = 0;
    bool failed = false;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    bytes.truncate(done);
    return bytes;
}

bool ReadWholeFile(const QString& path, QByteArray* data, qint64* fileSize)
{
    return ReadWholeFileStatus(path, data, fileSize) == ReadStatus::Ok;
}
