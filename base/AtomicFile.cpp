#include "base/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    // Never fall back to writing the target in place: that could leave it half written.
    file.setDirectWriteFallback(false);
    // Unbuffered, so that a short write (full disk, size limit) shows here: a buffered flush at the
    // commit drops the rest of a short write silently and the commit renames a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(data) != data.size()) {
        if (error)
            *error =
                file.error() == QFileDevice::NoError ? QStringLiteral("Short write") : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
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

bool ReadWholeFile(const QString& path, QByteArray* data, qint64* fileSize)
{
    return ReadWholeFileStatus(path, data, fileSize) == ReadStatus::Ok;
}
