// Port errors in plain words: the text for each errno, the group and holder look-ups behind it
// (over a made-up /proc and over the real one), and the errno a real failed open leaves.

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "link/PortError.h"
#include "link/SerialPort.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"

namespace {

// Used as text only: the look-ups are injected and the errno is passed in, so no such device has
// to exist. The expected sentences below spell out the same path.
const QString kDevice = QStringLiteral("/dev/ttyUSB0");

// Group and holder look-ups as a test sets them, put back when the test ends.
class InjectedLookups
{
  public:
    // The lambdas capture copies, so they stay valid after the constructor's arguments are gone.
    // Both ignore the path they are asked about and give the same answer for each device.
    InjectedLookups(const QString& group, const QStringList& holders)
    {
        PortErrorLookups lookups;
        lookups.groupOf = [group](const QString&) { return group; };
        lookups.holdersOf = [holders](const QString&) { return holders; };
        SetPortErrorLookupsForTesting(lookups);
    }
    // An empty optional takes the injected look-ups out again. The setting is shared by the whole
    // program, so two of these objects must not overlap: the first to go would end the other's
    // effect too.
    ~InjectedLookups() { SetPortErrorLookupsForTesting(std::nullopt); }
};

// True only when the whole content was accepted. Empty bytes count as success (0 written, 0
// expected), so this also creates empty files; an existing file is cut to the new content.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(PortError, ExplanationForEachErrno)
{
    struct Case
    {
        const char* name;
        int errnoValue;
        QString group;
        QStringList holders;
        QString expected;
    };
    const QString notPlugged =
        QStringLiteral("Not found: /dev/ttyUSB0 does not exist; the adapter is not plugged in.");
    // Expected for both a group of root and an empty group: joining root is no advice to give, and
    // without a name there is no group to join.
    const QString noGroup = QStringLiteral(
        "Permission denied: your user may not open /dev/ttyUSB0; ask the administrator for access to it (for "
        "example a udev rule), then plug the adapter in again.");
    // The look-ups matter only for some values: the group is used for EACCES, the holders for
    // EBUSY and EAGAIN. Several holders are joined with a comma and the verb stays "holds". An
    // errno without a text of its own falls back to strerror, and 0 gives an empty string even
    // though a group is set.
    const Case cases[] = {
        {"EACCES names the owning group",
         EACCES,
         "dialout",
         {},
         "Permission denied: add your user to the group \"dialout\" that owns /dev/ttyUSB0 (sudo usermod -aG "
         "dialout $USER), then log out and in again."},
        {"EACCES of a device owned by root asks the administrator", EACCES, "root", {}, noGroup},
        {"EACCES without a readable group", EACCES, "", {}, noGroup},
        {"EBUSY names the program holding the port",
         EBUSY,
         "dialout",
         {"minicom (PID 4242)"},
         "Port in use: minicom (PID 4242) holds /dev/ttyUSB0; close it and try again."},
        {"EBUSY with two holders",
         EBUSY,
         "dialout",
         {"minicom (PID 4242)", "screen (PID 7)"},
         "Port in use: minicom (PID 4242), screen (PID 7) holds /dev/ttyUSB0; close it and try again."},
        {"EBUSY when /proc shows no holder",
         EBUSY,
         "dialout",
         {},
         "Port in use: another program holds /dev/ttyUSB0; close it and try again."},
        {"a lock held elsewhere reads as busy",
         EAGAIN,
         "dialout",
         {"cu (PID 12)"},
         "Port in use: cu (PID 12) holds /dev/ttyUSB0; close it and try again."},
        {"ENOENT: not plugged in", ENOENT, "", {}, notPlugged},
        {"ENODEV: not plugged in", ENODEV, "", {}, notPlugged},
        {"EIO",
         EIO,
         "dialout",
         {},
         "Input/output error: /dev/ttyUSB0 does not answer; the adapter was pulled out or the port has no "
         "hardware behind it. Plug it in again or choose another port."},
        {"ENOTTY",
         ENOTTY,
         "",
         {},
         "Not a serial port: /dev/ttyUSB0 is no serial device; choose another port."},
        {"another errno keeps the system's words",
         EROFS,
         "",
         {},
         QString::fromLocal8Bit(strerror(EROFS)) + ": /dev/ttyUSB0 could not be opened."},
        {"no errno, nothing to add", 0, "dialout", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the real look-ups are back before the next row
        // injects its own.
        const InjectedLookups lookups(c.group, c.holders);
        EXPECT_EQ(ExplainPortOpenError(kDevice, c.errnoValue), c.expected);
    }
}

TEST(PortError, SearchExplainsTheFailureWorthExplaining)
{
    // Must come before the table: its expected texts are computed by ExplainPortOpenError while
    // the table is built, and they need the same injected group as the search under test.
    const InjectedLookups lookups(QStringLiteral("dialout"), {});
    QTemporaryDir tmp;
    const QString present = tmp.filePath(QStringLiteral("present"));
    ASSERT_TRUE(WriteFile(present, "x"));
    const QString missing = tmp.filePath(QStringLiteral("missing"));
    struct Case
    {
        const char* name;
        QList<FailedOpen> failures;
        QString configured;
        QString expected;
    };
    // In the first row the configured port failed with EIO, but the EACCES of /dev/ttyUSB1 is what
    // gets explained, although it stands second in the list. In the second row no port was
    // refused, so the configured port's ENOTTY is chosen over the EIO of /dev/ttyS3. That same EIO
    // alone, on a port nobody configured, gives no text.
    const Case cases[] = {
        {"a refused port wins over the configured one's failure",
         {{present, EIO}, {"/dev/ttyUSB1", EACCES}, {"/dev/ttyUSB2", EBUSY}},
         present,
         ExplainPortOpenError("/dev/ttyUSB1", EACCES)},
        {"otherwise the configured port's own failure",
         {{"/dev/ttyS3", EIO}, {present, ENOTTY}},
         present,
         ExplainPortOpenError(present, ENOTTY)},
        {"a configured port that is not there needs no more words", {{missing, ENOENT}}, missing, ""},
        {"nothing worth saying", {{"/dev/ttyS3", EIO}}, present, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExplainFailedSearch(c.failures, c.configured), c.expected);
    }
}

TEST(PortError, GroupNameOfTheDeviceFile)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("dev"));
    ASSERT_TRUE(WriteFile(file, "x"));
    // A new file belongs to the creator's group unless the folder says otherwise.
    struct stat folder;
    ASSERT_EQ(stat(QFile::encodeName(tmp.path()).constData(), &folder), 0);
    // With the set-group-ID bit on the folder a new file takes the folder's group; without it, the
    // effective group of this process. The temporary folder may lie under either kind.
    const gid_t expectedGid = (folder.st_mode & S_ISGID) ? folder.st_gid : getegid();
    const group* expected = getgrgid(expectedGid);
    // A group number can lack an entry in the group database; the test stops here rather than read
    // gr_name through a null pointer.
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(DeviceGroupName(file), QString::fromLocal8Bit(expected->gr_name));
    // Links are followed to the device itself.
    const QString link = tmp.filePath(QStringLiteral("by-id-link"));
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_EQ(DeviceGroupName(link), QString::fromLocal8Bit(expected->gr_name));
    EXPECT_EQ(DeviceGroupName(tmp.filePath(QStringLiteral("missing"))), QString());
}

TEST(PortError, HoldersFromAMadeUpProc)
{
    QTemporaryDir tmp;
    const QDir root(tmp.path());
    const QString device = root.filePath(QStringLiteral("ttyUSB0"));
    const QString other = root.filePath(QStringLiteral("other"));
    ASSERT_TRUE(WriteFile(device, "") && WriteFile(other, ""));
    // Stands for a stable by-id name: a link beside the device, while the descriptor links made
    // below point at the device's own name.
    const QString stableName = root.filePath(QStringLiteral("usb-FTDI_A1-if00-port0"));
    ASSERT_TRUE(QFile::link(device, stableName));
    // 4242 holds the device, 77 another file, 99 holds it under a name that is not numeric in
    // /proc ("self"), and this process's own entry is never a holder.
    const auto addProcess = [&](const QString& pid, const QString& comm, const QString& target) {
        // Builds the part of /proc the look-up needs: a folder named after the PID, a comm file
        // with the program's name and a newline, and descriptor 3 as a link to the open file. The
        // lambda returns nothing because ASSERT_TRUE leaves the enclosing function with a plain
        // return.
        ASSERT_TRUE(root.mkpath(QStringLiteral("proc/%1/fd").arg(pid)));
        if (!comm.isEmpty()) {
            ASSERT_TRUE(
                WriteFile(root.filePath(QStringLiteral("proc/%1/comm").arg(pid)), comm.toUtf8() + "\n"));
        }
        ASSERT_TRUE(QFile::link(target, root.filePath(QStringLiteral("proc/%1/fd/3").arg(pid))));
    };
    addProcess(QStringLiteral("4242"), QStringLiteral("minicom"), device);
    addProcess(QStringLiteral("77"), QStringLiteral("editor"), other);
    addProcess(QStringLiteral("self"), QStringLiteral("impostor"), device);
    addProcess(QString::number(getpid()), QStringLiteral("vqx-tool"), device);
    // No comm file for this one, as when a name cannot be read: the holder is still reported, as
    // "a program (PID 5)".
    addProcess(QStringLiteral("5"), QString(), device);
    const QString proc = root.filePath(QStringLiteral("proc"));
    // Asked by the link name, so the look-up has to resolve it to match descriptors that point at
    // ttyUSB0. The result is sorted because the order of entries in a folder is not fixed.
    QStringList holders = DeviceHolders(stableName, proc);
    holders.sort();
    EXPECT_EQ(holders, (QStringList{"a program (PID 5)", "minicom (PID 4242)"}));
    EXPECT_TRUE(DeviceHolders(root.filePath(QStringLiteral("missing")), proc).isEmpty());
}

// Adds nothing to the fixture; TEST_F takes the suite's name from the class, so these tests get
// their own.
class PortErrorOverPty : public SimFixture
{
};

TEST_F(PortErrorOverPty, AnotherProgramHoldingThePortIsNamed)
{
    // A child process with the simulated port as its standard input holds it open.
    QProcess holder;
    // Has to be set before start(), since the redirection is applied when the child is launched.
    holder.setStandardInputFile(Sim().SlavePath());
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    const QString expected = QStringLiteral("sleep (PID %1)").arg(holder.processId());
    // Polls the real /proc until the child appears there as sleep, instead of relying on a single
    // look. The message after the check lists the holders found if the wait runs out.
    EXPECT_TRUE(WaitUntil([&] {
        return DeviceHolders(SimLink(), QStringLiteral("/proc")).contains(expected);
    })) << qPrintable(DeviceHolders(SimLink(), QStringLiteral("/proc")).join(u','));
    // No look-ups are injected here, so the sentence comes from the real holder search. The EBUSY
    // is passed by hand; no open is tried.
    EXPECT_EQ(ExplainPortOpenError(SimLink(), EBUSY),
              QStringLiteral("Port in use: %1 holds %2; close it and try again.").arg(expected, SimLink()));
    // Ended and waited for here, so the child no longer has the terminal open when the fixture is
    // taken down.
    holder.kill();
    holder.waitForFinished();
}

TEST_F(PortErrorOverPty, FailedOpensLeaveTheirErrno)
{
    QTemporaryDir tmp;
    const QString plainFile = tmp.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFile(plainFile, "x"));
    SerialPort first;
    // Stays open through the whole loop: the row "held by this program already" fails only because
    // of it.
    ASSERT_TRUE(first.Open(SimLink()));
    EXPECT_EQ(first.LastOpenErrno(), 0);
    struct Case
    {
        const char* name;
        QString path;
        QList<int> errnos; // any of these
        QString explanationStart;
    };
    const Case cases[] = {
        {"missing device", tmp.filePath(QStringLiteral("gone")), {ENOENT}, "Not found: "},
        {"not a terminal", plainFile, {ENOTTY}, "Not a serial port: "},
        // Exclusive mode refuses a second open (EBUSY); root passes it and meets the lock (EAGAIN).
        {"held by this program already", SimLink(), {EBUSY, EAGAIN}, "Port in use: "},
        {"empty name", QString(), {ENOENT}, "Not found: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so the errno read afterwards can only come from this open.
        SerialPort port;
        EXPECT_FALSE(port.Open(c.path));
        EXPECT_TRUE(c.errnos.contains(port.LastOpenErrno())) << port.LastOpenErrno();
        EXPECT_TRUE(ExplainPortOpenError(c.path, port.LastOpenErrno()).startsWith(c.explanationStart))
            << qPrintable(ExplainPortOpenError(c.path, port.LastOpenErrno()));
    }
    // A later successful open clears it.
    SerialPort port;
    // Leaves an errno behind first, so that the 0 checked at the end shows a reset and not just
    // the starting value.
    EXPECT_FALSE(port.Open(plainFile));
    // The port has to be free before the next open, which would otherwise be refused like the row
    // above.
    first.Close();
    EXPECT_TRUE(port.Open(SimLink()));
    EXPECT_EQ(port.LastOpenErrno(), 0);
}
