// One program on a port at a time: the lock files of terminal programs (live, stale, our own while
// the port is held), a port another process has open without any lock, and the reason for a refusal
// kept from the moment it happened. Real lock files in temporary folders, real child processes
// holding the simulator's pseudo-terminal.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/PortError.h"
#include "link/PortLock.h"
#include "link/PortSearch.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike;
// tests that care about the difference check for existence as well.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kernel ends comm with a newline, which trimmed() removes so that the name can be placed
// inside a sentence.
QString OwnCommandName()
{
    return QString::fromLocal8Bit(ReadFile(QStringLiteral("/proc/self/comm"))).trimmed();
}

// A PID whose process has ended (a child that exited and was reaped).
qint64 DeadPid()
{
    // Returns 0 if the child could not be started, which the caller must check.
    QProcess child;
    child.start(QStringLiteral("true"), {});
    if (!child.waitForStarted())
        return 0;
    // Read while QProcess still knows the child: processId() is 0 once it has finished. The wait
    // that follows also reaps the child; until then its PID would still count as existing.
    const qint64 pid = child.processId();
    child.waitForFinished();
    return pid;
}

// A child process that runs `sleep`, with the given file as its standard input when one is given.
class SleepingChild
{
  public:
    explicit SleepingChild(const QString& standardInput = QString())
    {
        if (!standardInput.isEmpty())
            process_.setStandardInputFile(standardInput);
        process_.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        process_.waitForStarted();
    }
    ~SleepingChild() { Stop(); }
    void Stop()
    {
        // Makes a second call harmless, so a test may stop the child early and the destructor can
        // still call this.
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished();
    }
    // Becomes 0 once the child has ended, so a text that needs the PID, such as Name(), has to be
    // built before Stop().
    qint64 Pid() const { return process_.processId(); }
    // The same form in which DeviceHolders reports a program, so the two can be compared directly.
    QString Name() const { return QStringLiteral("sleep (PID %1)").arg(Pid()); }

  private:
    QProcess process_;
};

// The simulator with two temporary lock folders in place of /run/lock and /var/lock.
class PortLockTest : public SimFixture
{
  protected:
    // The folders are created before they are announced, and their order counts: the program's own
    // lock goes into the first one, while locks of others are looked for in both.
    void SetUp() override
    {
        SimFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(RunLock()) && QDir().mkpath(VarLock()));
        SetPortLockFoldersForTesting(QStringList{RunLock(), VarLock()});
    }
    // The real folders come back before the base class cleans up, so later tests do not look for
    // locks in this test's temporary folders.
    void TearDown() override
    {
        SetPortLockFoldersForTesting(std::nullopt);
        SimFixture::TearDown();
    }

    QString RunLock() const { return TempPath(QStringLiteral("run-lock")); }
    QString VarLock() const { return TempPath(QStringLiteral("var-lock")); }
    // The terminal's number below /dev/pts.
    QString PtsNumber() { return QFileInfo(Sim().SlavePath()).fileName(); }
    // The program's own lock uses the plain number: for /dev/pts/7 that is LCK..7. The longer form
    // LCK..pts7 is looked for but not written.
    QString OwnLockPath() { return QDir(RunLock()).filePath(QStringLiteral("LCK..") + PtsNumber()); }
};

} // namespace

TEST(PortLockUnits, NamesTextAndPid)
{
    QTemporaryDir tmp;
    const QString device = tmp.filePath(QStringLiteral("ttyACM0"));
    const QString link = tmp.filePath(QStringLiteral("usb-Maker_Board_42-if00"));
    ASSERT_TRUE(WriteFile(device, "") && QFile::link(device, link));
    struct NameCase
    {
        QString path;
        QStringList expected;
    };
    // A terminal below /dev/pts has two names because programs differ in how they write it, so
    // both must be checked. An empty path gives no names at all.
    const NameCase names[] = {
        {QStringLiteral("/dev/ttyUSB0"), {"LCK..ttyUSB0"}},
        {link, {"LCK..ttyACM0"}}, // the device's own name, after links
        {QStringLiteral("/dev/pts/7"), {"LCK..7", "LCK..pts7"}},
        {QString(), {}},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(PortLockNames(c.path), c.expected);
    }

    // The PID is right-aligned to ten characters and followed by a newline: 1230 has four digits
    // and gets six blanks, 4194304 has seven and gets three.
    EXPECT_EQ(PortLockText(1230), QByteArray("      1230\n"));
    EXPECT_EQ(PortLockText(4194304), QByteArray("   4194304\n"));

    const int32_t binaryPid = 4242;
    // Binary PIDs whose bytes begin with digits: 12345 is 39 30 00 00, "90" and two NULs.
    const int32_t binaryDigits = 12345;
    // On a little-endian machine the bytes are 20 32 00 00, a blank, the digit 2 and two NULs; a
    // reader that parsed them as text would get 2 instead of 12832.
    const int32_t binarySpace = 0x00003220; // " 2" and two NULs
    struct PidCase
    {
        const char* name;
        QByteArray content;
        qint64 expected;
    };
    // Length alone does not decide: "1230" is four bytes long but read as text, because it has no
    // NUL. "123" plus a NUL is read as binary, bytes 31 32 33 00, giving 0x00333231. The length 4
    // is passed explicitly there, or QByteArray would stop at the NUL. Content without a positive
    // PID gives 0.
    const PidCase pids[] = {
        {"ten characters and a newline", "      1230\n", 1230},
        {"bare number", "1230", 1230},
        {"four-byte binary", QByteArray(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid), 4242},
        {"binary that starts like a number",
         QByteArray(reinterpret_cast<const char*>(&binaryDigits), sizeof binaryDigits), 12345},
        {"binary that starts with a blank and a digit",
         QByteArray(reinterpret_cast<const char*>(&binarySpace), sizeof binarySpace), 0x3220},
        {"text with a NUL is no text", QByteArray("123\0", 4), 0x00333231},
        {"empty", "", 0},
        {"not a number", "locked!\n", 0},
        {"zero", "         0\n", 0},
        {"negative", "        -5\n", 0},
    };
    for (const PidCase& c : pids) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortLockPid(c.content), c.expected);
    }
}

// Follows one lock through its life: written on open, respected by a second SerialPort in the same
// process, removed on close, and then free to be taken by the object that was refused.
TEST_F(PortLockTest, OwnLockIsThereWhileThePortIsHeldAndGoneAfter)
{
    SerialPort port;
    ASSERT_TRUE(port.Open(SimLink())) << qPrintable(port.LastOpenProblem());
    EXPECT_EQ(port.LockFilePath(), OwnLockPath());
    EXPECT_EQ(ReadFile(OwnLockPath()), PortLockText(getpid()));
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(OwnLockPath()).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions. Other users'
    // programs must be able to read the PID to tell whether the lock is live.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "readable by every user";
    EXPECT_EQ(QDir(RunLock()).entryList(QDir::Files), QStringList{QFileInfo(OwnLockPath()).fileName()})
        << "no temporary file left beside it";
    EXPECT_TRUE(QDir(VarLock()).entryList(QDir::Files).isEmpty()) << "one lock, in the first folder";

    // A second user in this very program is refused by the lock, and names this program.
    SerialPort second;
    // The PID in the lock is this process's own, but the port is really held, so the lock counts
    // as live. Compare the stale row with the same PID further down, where nothing here holds it.
    EXPECT_FALSE(second.Open(SimLink()));
    EXPECT_EQ(second.LastOpenErrno(), EAGAIN);
    EXPECT_TRUE(second.LastOpenProblem().contains(
        QStringLiteral("locked by %1 (PID %2)").arg(OwnCommandName()).arg(getpid())))
        << qPrintable(second.LastOpenProblem());
    EXPECT_TRUE(QFileInfo::exists(OwnLockPath())) << "the refused open leaves the holder's lock alone";

    port.Close();
    EXPECT_FALSE(QFileInfo::exists(OwnLockPath()));
    EXPECT_TRUE(port.LockFilePath().isEmpty());
    // The earlier refusal leaves no trace in the object: it can be used again as soon as the port
    // is free.
    EXPECT_TRUE(second.Open(SimLink())) << qPrintable(second.LastOpenProblem());
}

TEST_F(PortLockTest, LiveLockRefusesThePortBeforeItIsOpened)
{
    SleepingChild owner;
    // A PID of 0 would make the lock files below look as if they named no owner, and such locks
    // are treated as stale.
    ASSERT_GT(owner.Pid(), 0);
    const int32_t binaryPid = static_cast<int32_t>(owner.Pid());
    struct Case
    {
        const char* name;
        QString folder;
        QString lockName;
        QByteArray content;
    };
    // Covers both lock names, both folders and both ways of writing the PID. The owner is a
    // sleeping child that never touches the port, so the refusal can only come from the lock file.
    const Case cases[] = {
        {"base name in /run/lock", RunLock(), "LCK.." + PtsNumber(), PortLockText(owner.Pid())},
        {"pts form in /run/lock", RunLock(), "LCK..pts" + PtsNumber(), PortLockText(owner.Pid())},
        {"base name in a separate /var/lock", VarLock(), "LCK.." + PtsNumber(), PortLockText(owner.Pid())},
        {"binary PID", RunLock(), "LCK.." + PtsNumber(),
         QByteArray(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString lock = QDir(c.folder).filePath(c.lockName);
        ASSERT_TRUE(WriteFile(lock, c.content));
        SerialPort port;
        EXPECT_FALSE(port.Open(SimLink()));
        EXPECT_EQ(port.LastOpenErrno(), EAGAIN);
        EXPECT_EQ(port.LastOpenProblem(),
                  QStringLiteral("Port in use: %1 is locked by %2; close it and try again.")
                      .arg(SimLink(), owner.Name()));
        EXPECT_EQ(ReadFile(lock), c.content) << "another program's lock is left as it is";
        // In rows where the foreign lock sits at our own path, a file there is expected, so the
        // check applies just to the rows that use another name or folder.
        EXPECT_FALSE(QFileInfo::exists(OwnLockPath()) && lock != OwnLockPath()) << "no lock of our own";
        // Cleared before the next row, which would otherwise be refused because of this lock and
        // not its own.
        ASSERT_TRUE(QFile::remove(lock));
    }
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty());

    // Through the link: nothing opened, and why at once.
    ResetLinkState(SimLink());
    // The same refusal again, now through OpenPort(), which has to leave portOpen false and pass
    // the reason on to LastPortOpenProblem().
    ASSERT_TRUE(WriteFile(OwnLockPath(), PortLockText(owner.Pid())));
    EXPECT_FALSE(OpenPort());
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_TRUE(LastPortOpenProblem().contains(QStringLiteral("locked by ") + owner.Name()))
        << qPrintable(LastPortOpenProblem());
    ResetLinkState(QString());
}

TEST_F(PortLockTest, StaleLocksAreRemovedAndTheOwnTakesTheirPlace)
{
    const qint64 dead = DeadPid();
    ASSERT_GT(dead, 0);
    // Signal 0 sends nothing and only asks whether the process can be signalled; failure here
    // confirms that the PID is free.
    ASSERT_NE(kill(static_cast<pid_t>(dead), 0), 0) << "the child has ended";
    struct Case
    {
        const char* name;
        QString folder;
        QString lockName;
        QByteArray content;
    };
    // A lock is stale when its process is gone, when it holds no PID, or when it names this
    // process although this process does not hold the port. The last case matters because PIDs are
    // reused: without it, a leftover file could shut the program out by its own number.
    const Case cases[] = {
        {"ended process", RunLock(), "LCK.." + PtsNumber(), PortLockText(dead)},
        {"ended process, pts form, in /var/lock", VarLock(), "LCK..pts" + PtsNumber(), PortLockText(dead)},
        // Left by an earlier program that had this PID: this process holds no such lock.
        {"this PID, not held here", RunLock(), "LCK.." + PtsNumber(), PortLockText(getpid())},
        {"no PID at all", RunLock(), "LCK.." + PtsNumber(), "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString lock = QDir(c.folder).filePath(c.lockName);
        ASSERT_TRUE(WriteFile(lock, c.content));
        SerialPort port;
        ASSERT_TRUE(port.Open(SimLink())) << qPrintable(port.LastOpenProblem());
        // Where the stale file had our own path, this content is what shows it was replaced; where
        // it had another path, the check below shows that it was removed.
        EXPECT_EQ(ReadFile(OwnLockPath()), PortLockText(getpid()));
        if (lock != OwnLockPath()) {
            EXPECT_FALSE(QFileInfo::exists(lock)) << "the stale lock is gone";
        }
        port.Close();
        EXPECT_FALSE(QFileInfo::exists(OwnLockPath()));
    }
}

TEST_F(PortLockTest, WithoutAWritableLockFolderThePortStillOpensAndStaysExclusive)
{
    const QString notAFolder = TempPath(QStringLiteral("plain-file"));
    ASSERT_TRUE(WriteFile(notAFolder, "x"));
    struct Case
    {
        const char* name;
        QStringList folders;
    };
    const Case cases[] = {
        {"missing folder", {TempPath(QStringLiteral("no-such-folder"))}},
        {"a file, not a folder", {notAFolder}},
        {"no lock folder at all", {}},
    };
    // Both ports go out of scope at the end of a pass, which has to free the terminal, or the next
    // row could not open it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPortLockFoldersForTesting(c.folders);
        SerialPort port;
        ASSERT_TRUE(port.Open(SimLink())) << qPrintable(port.LastOpenProblem());
        // An empty path is how a port reports that it is held without a lock file; the open itself
        // still succeeds.
        EXPECT_TRUE(port.LockFilePath().isEmpty());
        SerialPort second;
        EXPECT_FALSE(second.Open(SimLink())) << "flock and exclusive mode still keep a second user out";
        // Either value is right: exclusive mode answers EBUSY, but root gets past it and is
        // stopped by flock with EAGAIN.
        EXPECT_TRUE(second.LastOpenErrno() == EBUSY || second.LastOpenErrno() == EAGAIN)
            << second.LastOpenErrno();
    }
}

TEST_F(PortLockTest, ExitPathRemovesTheOwnLock)
{
    SerialPort port;
    ASSERT_TRUE(port.Open(SimLink()));
    ASSERT_TRUE(QFileInfo::exists(OwnLockPath()));
    // A static call that has to find the open ports by itself, since an exit path has no
    // SerialPort object at hand.
    SerialPort::RestoreOpenPortsForExit();
    EXPECT_FALSE(QFileInfo::exists(OwnLockPath()));
    // The port object still exists and is closed in the normal way afterwards, so Close() has to
    // cope with a lock that is already gone.
    port.Close();
    EXPECT_FALSE(QFileInfo::exists(OwnLockPath()));
}

TEST_F(PortLockTest, PortOpenElsewhereWithoutALockIsRefusedBeforeAnythingIsWritten)
{
    // Has the terminal open as its standard input but writes no lock file, so the holder search is
    // what must notice it.
    SleepingChild holder(Sim().SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return DeviceHolders(SimLink(), QStringLiteral("/proc")).contains(holder.Name()); }))
        << qPrintable(DeviceHolders(SimLink(), QStringLiteral("/proc")).join(u','));
    // Built while the child is alive: after Stop() its PID would read as 0 and the text would no
    // longer match.
    const QString expected =
        QStringLiteral("Port in use: %1 holds %2; close it and try again.").arg(holder.Name(), SimLink());

    SerialPort port;
    EXPECT_FALSE(port.Open(SimLink()));
    // EBUSY marks a port that another process has open; a live lock file gives EAGAIN instead, as
    // in the tests above.
    EXPECT_EQ(port.LastOpenErrno(), EBUSY);
    EXPECT_EQ(port.LastOpenProblem(), expected);
    EXPECT_FALSE(QFileInfo::exists(OwnLockPath())) << "the refused open leaves no lock";

    // The search passes over it and sends nothing into it; why is shown at once.
    struct ErrorView : LinkView
    {
        QStringList errors;
        void ShowLinkText(const QString&) override {}
        void ShowPortError(const QString& text) override { errors << text; }
    } view;
    ResetLinkState(SimLink());
    SetLinkView(&view);
    // The held port is the only candidate, so the search has nothing to fall back on and must fail
    // with its reason.
    SetPortCandidatesForTesting(QStringList{SimLink()});
    EXPECT_FALSE(SearchPortWith({}));
    // last() needs a non-empty list, so the test stops here if the view was told nothing.
    ASSERT_FALSE(view.errors.isEmpty());
    EXPECT_EQ(view.errors.last(), expected);

    // The reason stays the one found when the open failed, after the holder has gone.
    EXPECT_FALSE(OpenPort());
    // Once the holder is gone, a fresh look-up would find nobody to name. The text checked next
    // can therefore only be the one stored when OpenPort() failed.
    holder.Stop();
    ASSERT_TRUE(WaitUntil([&] { return DeviceHolders(SimLink(), QStringLiteral("/proc")).isEmpty(); }));
    EXPECT_EQ(LastPortOpenProblem(), expected);
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty()) << "nothing reached the held port";

    ASSERT_TRUE(OpenPort()) << qPrintable(LastPortOpenProblem());
    // A successful open clears the stored reason, so an old refusal is not shown for a port that
    // works.
    EXPECT_TRUE(LastPortOpenProblem().isEmpty());
    ClosePort();
    SetPortCandidatesForTesting(std::nullopt);
    // The view is a local object and the link keeps a pointer to it, so it is taken out before the
    // function ends.
    SetLinkView(nullptr);
    ResetLinkState(QString());
}

TEST_F(PortLockTest, TheFarEndOfThePseudoTerminalIsNoHolder)
{
    // A forked child inherits both sides of the simulator's terminal, as a simulator of its own
    // would hold them; it waits for the pipe to close.
    int pipeFds[2];
    // Used as a signal without data: the child blocks in read() until the parent closes its write
    // end.
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        // The child must drop its own copy of the write end, or read() would never see the end of
        // the pipe and waitpid() would hang.
        close(pipeFds[1]);
        // Repeats only when a signal interrupts the read. Closing the pipe makes read() return 0,
        // which ends the loop.
        while (read(pipeFds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // Leaves without running destructors or exit handlers, since the child has copies of the
        // parent's objects and must not clean up the temporary folder or finish the test run.
        _exit(0);
    }
    close(pipeFds[0]);
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(child);
    // Shows that the child's descriptors can be listed. Without this, an empty holder list could
    // simply mean that its folder was unreadable.
    EXPECT_FALSE(QDir(fdFolder).entryList(QDir::Files | QDir::System).isEmpty());
    // The child has the slave side open too, but it also has the master side, which marks it as
    // the far end of the line and not as a rival user of the port.
    EXPECT_TRUE(DeviceHolders(SimLink(), QStringLiteral("/proc")).isEmpty())
        << qPrintable(DeviceHolders(SimLink(), QStringLiteral("/proc")).join(u','));
    SerialPort port;
    EXPECT_TRUE(port.Open(SimLink())) << qPrintable(port.LastOpenProblem());
    port.Close();
    // Lets the child's read() return so that it exits; waitpid() then reaps it and no process is
    // left behind for later tests.
    close(pipeFds[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}
