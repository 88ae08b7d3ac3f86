#pragma once
// Whole-file writing and reading for every file the tool keeps. A write goes to a temporary file
// in the target's folder (".name.vqx-" and six letters) and is renamed over the target only when
// complete and on the disk, so a failed write leaves the previous file as it was; the folder is
// synced after the rename, so the new name survives a power cut. Temporary files a killed write
// left behind are removed the next time that file is written. A read takes the whole file into
// memory, up to a size cap.

#include <cstdio>
#include <functional>
#include <optional>

#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

// Replaces path with data. False, with a readable reason in *error, when the temporary file cannot
// be created, written or synced or the rename fails; the old file is then untouched.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The disk calls of a write, in the order they are made: write the temporary file, sync its data,
// rename it over the target, sync the folder. Each is the system call unless replaced, so a caller
// can watch the steps or make one fail (returning -1 with errno set).
struct AtomicFileHooks
{
    std::function<ssize_t(int fd, const void* bytes, size_t count)> write = ::write;
    std::function<int(int fd)> syncFile = ::fsync;
    std::function<int(const char* from, const char* to)> rename = ::rename;
    // The folder's descriptor. Its failure is not reported: the new file is already in place.
    std::function<int(int fd)> syncFolder = ::fsync;
};

// The same write through the given calls.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         const AtomicFileHooks& hooks);

// Files larger than this are not read (the tool's files are a few hundred kilobytes at most).
constexpr qint64 kMaxReadFileSize = 64LL * 1024 * 1024;

enum class ReadStatus { Ok, CannotOpen };

// Reads the whole regular file at path into *data. CannotOpen when it is missing, not a regular
// file, unreadable or larger than maxSize; *data is then empty. *fileSize gets the size the file
// reported when opened (0 when it could not be opened).
ReadStatus ReadWholeFileStatus(const QString& path, QByteArray* data, qint64* fileSize = nullptr,
                               QString* error = nullptr, qint64 maxSize = kMaxReadFileSize);

// The first bytes of a small file (up to limit), read with plain system calls and without waiting
// on a FIFO; no value when it cannot be opened or read. For the short texts the system keeps about
// processes and locks, also where no descriptor is to spare for anything else.
std::optional<QByteArray> ReadFileStart(const QString& path, qint64 limit);

// The same as a yes/no answer.
bool ReadWholeFile(const QString& path, QByteArray* data, qint64* fileSize = nullptr);
