// Whole-file writes through a temporary file and rename, and capped whole-file reads.
#include <gtest/gtest.h>

#include <csignal>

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
