// Whole-file writes through a temporary file and rename, and capped whole-file reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/AtomicFile.h"

namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class AtomicFileTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QStringList Entries() const
    {
        // Hidden ones too: that is where the temporary files go.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

// Hooks that pass every call on to the system and note the steps in order (a write split into
// several calls is one step). failAt names a step that fails with failErrno instead.
struct RecordedSteps
{
    std::vector<std::string> steps;
    std::string failAt;
    int failErrno = 0;
    // What the temporary file held, and what the target held, when the file's data was synced.
    qint64 syncedSize = -1;
    QByteArray targetAtSync;
    QString target;

    bool Note(const std::string& step)
    {
        if (steps.empty() || steps.back() != step)
            steps.push_back(step);
        if (step != failAt)
            return true;
        errno = failErrno;
        return false;
    }
    AtomicFileHooks Hooks()
    {
        AtomicFileHooks hooks;
        hooks.write = [this](int fd, const void* bytes, size_t count) -> ssize_t {
            return Note("write") ? ::write(fd, bytes, count) : -1;
        };
        hooks.syncFile = [this](int fd) {
            struct stat info
            {
            };
            if (::fstat(fd, &info) == 0)
                syncedSize = info.st_size;
            targetAtSync = Contents(target);
            return Note("sync file") ? ::fsync(fd) : -1;
        };
        hooks.rename = [this](const char* from, const char* to) {
            return Note("rename") ? ::rename(from, to) : -1;
        };
        hooks.syncFolder = [this](int fd) { return Note("sync folder") ? ::fsync(fd) : -1; };
        return hooks;
    }
};

TEST_F(AtomicFileTest, SyncsTheDataBeforeTheRenameAndTheFolderAfter)
{
    const QString path = Path("layout.VQX");
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    RecordedSteps recorded;
    recorded.target = path;
    const QByteArray data(5000, 'n');

    QString error = "stale";
    ASSERT_TRUE(WriteFileAtomically(path, data, &error, recorded.Hooks()));

    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(recorded.steps, (std::vector<std::string>{"write", "sync file", "rename", "sync folder"}));
    EXPECT_EQ(recorded.syncedSize, data.size()) << "the synced file holds every byte";
    EXPECT_EQ(recorded.targetAtSync, "old") << "the target is replaced only after the sync";
    EXPECT_EQ(Contents(path), data);
    EXPECT_EQ(Entries(), QStringList{"layout.VQX"});
}

// A step that fails before the rename leaves the old file and no temporary file, says why, and
// stops there. The folder's sync comes after the new file is in place, so the write has succeeded.
TEST_F(AtomicFileTest, FailingSteps)
{
    const struct
    {
        const char* step;
        int errnoValue;
        std::vector<std::string> reached;
    } cases[] = {
        {"write", ENOSPC, {"write"}},
        {"sync file", EIO, {"write", "sync file"}},
        {"rename", EACCES, {"write", "sync file", "rename"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const QString path = Path("table.Csv");
        ASSERT_TRUE(WriteFileAtomically(path, "old contents"));
        RecordedSteps recorded;
        recorded.failAt = c.step;
        recorded.failErrno = c.errnoValue;

        QString error;
        EXPECT_FALSE(WriteFileAtomically(path, "new contents", &error, recorded.Hooks()));

        EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(c.errnoValue)));
        EXPECT_EQ(recorded.steps, c.reached);
        EXPECT_EQ(Contents(path), "old contents");
        EXPECT_EQ(Entries(), QStringList{"table.Csv"});
    }

    RecordedSteps recorded;
    recorded.failAt = "sync folder";
    recorded.failErrno = EIO;
    QString error = "stale";
    EXPECT_TRUE(WriteFileAtomically(Path("table.Csv"), "new contents", &error, recorded.Hooks()));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(Contents(Path("table.Csv")), "new contents");
}

// Without replacements the calls are the system's own: they act on the descriptor they are given.
TEST_F(AtomicFileTest, TheDefaultSyncsAreTheSystemCalls)
{
    const AtomicFileHooks hooks;
    errno = 0;
    EXPECT_EQ(hooks.syncFile(-1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(hooks.syncFolder(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(AtomicFileTest, WritesAndReplaces)
{
    const QString path = Path("table.Csv");
    QString error = "stale";
    ASSERT_TRUE(WriteFileAtomically(path, "first\r\n", &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(Contents(path), "first\r\n");
    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(Contents(path), "second");
    ASSERT_TRUE(WriteFileAtomically(path, QByteArray()));
    EXPECT_EQ(Contents(path), "");
    EXPECT_EQ(Entries(), QStringList{"table.Csv"}); // no temporary file left behind
}

// A write killed before its rename leaves its temporary file; the next write of that file removes it.
// Files that only look alike, and a temporary file of a write that may still be running, stay.
TEST_F(AtomicFileTest, RemovesTheTemporaryFilesOfKilledWrites)
{
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    const auto place = [&](const QString& name, bool old) {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
        ASSERT_TRUE(file.flush());
        if (old) {
            ASSERT_TRUE(file.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
        }
    };
    place(".t.VQX.vqx-abcDE1", true);   // a killed write of t.VQX
    place(".t.VQX.vqx-fghIJ2", false);  // perhaps still being written
    place(".t.VQX.vqx-toolong", true);  // not a name the tool makes
    place(".u.VQX.vqx-abcDE1", true);   // another file's
    place("t.VQX.backup", true);        // the user's own

    ASSERT_TRUE(WriteFileAtomically(Path("t.VQX"), "new"));

    EXPECT_EQ(Contents(Path("t.VQX")), "new");
    QStringList entries = Entries();
    entries.sort();
    EXPECT_EQ(entries, (QStringList{".t.VQX.vqx-fghIJ2", ".t.VQX.vqx-toolong", ".u.VQX.vqx-abcDE1", "t.VQX",
                                    "t.VQX.backup"}));
}

// Saving over a symbolic link (a table kept on a share, linked into Dat/) writes the file it leads
// to and keeps the link, through a chain of links and to a target that does not exist yet.
TEST_F(AtomicFileTest, WritesThroughSymbolicLinks)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("share")));
    const QString target = Path(QStringLiteral("share/living-room.Csv"));
    ASSERT_TRUE(WriteFileAtomically(target, "old"));
    ASSERT_TRUE(QFile::link(target, Path(QStringLiteral("link.Csv"))));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("link.Csv")), Path(QStringLiteral("chain.Csv"))));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("share/new.Csv")), Path(QStringLiteral("dangling.Csv"))));

    for (const char* name : {"link.Csv", "chain.Csv"}) {
        SCOPED_TRACE(name);
        const QByteArray data = QByteArray("saved through ") + name;
        ASSERT_TRUE(WriteFileAtomically(Path(QLatin1String(name)), data));
        EXPECT_TRUE(QFileInfo(Path(QLatin1String(name))).isSymLink()) << "the link stays";
        EXPECT_EQ(Contents(target), data);
    }
    ASSERT_TRUE(WriteFileAtomically(Path(QStringLiteral("dangling.Csv")), "first"));
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("dangling.Csv"))).isSymLink());
    EXPECT_EQ(Contents(Path(QStringLiteral("share/new.Csv"))), "first");
    QStringList shared = QDir(Path(QStringLiteral("share"))).entryList(QDir::Files | QDir::Hidden);
    shared.sort();
    EXPECT_EQ(shared, (QStringList{"living-room.Csv", "new.Csv"})) << "no temporary left beside the target";
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsPermissions)
{
    const QString path = Path("table.Csv");
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(Contents(path), "second");
}

TEST_F(AtomicFileTest, ReadFileStartReadsUpToItsLimitAndNeverWaits)
{
    ASSERT_TRUE(WriteFileAtomically(Path("lock"), "      4242\n"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    EXPECT_EQ(ReadFileStart(Path("lock"), 64), QByteArray("      4242\n"));
    EXPECT_EQ(ReadFileStart(Path("lock"), 4), QByteArray("    "));
    EXPECT_EQ(ReadFileStart(Path("fifo"), 64), QByteArray()) << "a FIFO with no writer reads as empty at once";
    EXPECT_EQ(ReadFileStart(Path("missing"), 64), std::nullopt);
}

TEST_F(AtomicFileTest, TargetThatIsADirectoryFails)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    QString error;
    EXPECT_FALSE(WriteFileAtomically(Path("taken"), "data", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(Path("taken")).isDir());
    EXPECT_EQ(Entries(), QStringList{"taken"});
}

TEST_F(AtomicFileTest, ParentThatIsAFileFails)
{
    ASSERT_TRUE(WriteFileAtomically(Path("plain"), "old"));
    QString error;
    EXPECT_FALSE(WriteFileAtomically(Path("plain/child.VQX"), "data", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Contents(Path("plain")), "old");
}

TEST_F(AtomicFileTest, FailedWriteKeepsOldFile)
{
    const QString path = Path("layout.VQX");
    ASSERT_TRUE(WriteFileAtomically(path, "old contents"));

    // A file-size limit makes the write itself fail, even for root.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool written = WriteFileAtomically(path, QByteArray(100000, 'x'), &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Contents(path), "old contents");
    EXPECT_EQ(Entries(), QStringList{"layout.VQX"});
}

TEST_F(AtomicFileTest, ReadWholeFile)
{
    const QString path = Path("a.Csv");
    ASSERT_TRUE(WriteFileAtomically(path, "12345"));
    QByteArray data;
    qint64 size = -1;
    EXPECT_TRUE(ReadWholeFile(path, &data, &size));
    EXPECT_EQ(data, "12345");
    EXPECT_EQ(size, 5);

    ASSERT_TRUE(WriteFileAtomically(Path("empty"), QByteArray()));
    EXPECT_TRUE(ReadWholeFile(Path("empty"), &data, &size));
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(size, 0);

    data = "x";
    EXPECT_FALSE(ReadWholeFile(Path("missing"), &data, &size));
    EXPECT_TRUE(data.isEmpty());
    EXPECT_FALSE(ReadWholeFile(dir.path(), &data));

    QString error;
    EXPECT_EQ(ReadWholeFileStatus(path, &data, &size, &error, 4), ReadStatus::CannotOpen);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadWholeFileStatus(path, &data, &size, &error, 5), ReadStatus::Ok);
}

} // namespace
