// The ports a search tries: the system's serial ports read from a sysfs tty class folder, and the
// configured port put first.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link/PortCandidates.h"
#include "config/Rs232c.h"

namespace {

// One entry of a fake /sys/class/tty.
struct TtyEntry
{
    const char* name;
    // True adds a device link. In the tests below, entries without one (tty0, console, ptmx) are
    // not reported as ports.
    bool hasDevice;
    const char* type; // contents of the type attribute; nullptr for none
};

// Builds the tree in a temporary folder that is removed with the object, so a test must keep the
// object alive while it uses Root(). A look-up starts at Root() and follows the links from there
// into devices.
class FakeSysfs
{
  public:
    explicit FakeSysfs(std::initializer_list<TtyEntry> entries)
    {
        root_ = dir_.filePath(QStringLiteral("class/tty"));
        QDir().mkpath(root_);
        QDir().mkpath(dir_.filePath(QStringLiteral("devices")));
        for (const TtyEntry& e : entries)
            Add(e);
    }

    QString Root() const { return root_; }

    // What the kernel lists in console/active: the consoles in use, blank-separated.
    void SetActiveConsoles(const QByteArray& names) const
    {
        // If console was among the entries, this path is a link and the active file lands in
        // devices/console; otherwise mkpath makes a plain folder here. Either way it can be read
        // as console/active below the root.
        const QString folder = QDir(root_).filePath(QStringLiteral("console"));
        QDir().mkpath(folder);
        QFile active(folder + QStringLiteral("/active"));
        if (active.open(QIODevice::WriteOnly))
            active.write(names);
    }

  private:
    // Like the kernel's tree: the class entry and its device are links into the devices folder.
    void Add(const TtyEntry& e)
    {
        const QString name = QString::fromLatin1(e.name);
        const QString real = dir_.filePath(QStringLiteral("devices/") + name);
        QDir().mkpath(real);
        QFile::link(real, QDir(root_).filePath(name));
        if (e.hasDevice) {
            const QString parent = dir_.filePath(QStringLiteral("devices/parent-") + name);
            QDir().mkpath(parent);
            QFile::link(parent, real + QStringLiteral("/device"));
        }
        // nullptr makes no file at all, which differs from a type of 0: ttyUSB9 without the file
        // is kept as a port, ttyS1 with "0\n" is dropped.
        if (e.type) {
            QFile type(real + QStringLiteral("/type"));
            if (type.open(QIODevice::WriteOnly))
                type.write(e.type);
        }
    }

    QTemporaryDir dir_;
    QString root_;
};

} // namespace

// ttyS1, ttyS3 and ttyAMA0 have a device but drop out on type 0, with or without a newline after
// it. Digits compare as numbers, so ttyS2 comes before ttyS10 and ttyUSB9 before ttyUSB10; plain
// text order would reverse both pairs.
TEST(SystemSerialPorts, ListsRealPortsInNaturalOrder)
{
    const FakeSysfs sysfs{
        {"ttyS10", true, "4\n"},    {"ttyS1", true, "0\n"},      {"ttyS2", true, "4\n"},
        {"ttyS0", true, "4\n"},     {"ttyUSB10", true, nullptr}, {"ttyUSB9", true, nullptr},
        {"ttyACM0", true, nullptr}, {"tty0", false, nullptr},    {"console", false, nullptr},
        {"ptmx", false, nullptr},   {"ttyS3", true, "0"},        {"ttyAMA0", true, "0\n"},
    };
    EXPECT_EQ(SystemSerialPorts(sysfs.Root()), (QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2",
                                                            "/dev/ttyS10", "/dev/ttyUSB9", "/dev/ttyUSB10"}));
}

TEST(SystemSerialPorts, ActiveConsolesAreLeftOut)
{
    struct Case
    {
        const char* name;
        const char* active; // nullptr: no console/active file
        QStringList consoles;
        QStringList ports;
    };
    // For "tty0 ttyS0\n", ActiveConsoles reports both names although tty0 is no port, and
    // SystemSerialPorts then loses ttyS0 and keeps ttyS1 and ttyUSB0. Two blanks in a row yield no
    // empty name. "../ttyS0" is dropped whole, not cut down to ttyS0, so ttyS0 stays a port.
    const Case cases[] = {
        {"no active file", nullptr, {}, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}},
        {"virtual terminal only", "tty0\n", {"/dev/tty0"}, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}},
        {"serial console", "tty0 ttyS0\n", {"/dev/tty0", "/dev/ttyS0"}, {"/dev/ttyS1", "/dev/ttyUSB0"}},
        {"two serial consoles", "ttyS1  ttyUSB0", {"/dev/ttyS1", "/dev/ttyUSB0"}, {"/dev/ttyS0"}},
        {"empty file", "", {}, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}},
        {"names with a folder are not devices here",
         "../ttyS0",
         {},
         {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each row, so that the active file of one row cannot leak into the next.
        const FakeSysfs sysfs{
            {"ttyS0", true, "4\n"},   {"ttyS1", true, "4\n"},      {"ttyUSB0", true, nullptr},
            {"tty0", false, nullptr}, {"console", false, nullptr},
        };
        if (c.active)
            sysfs.SetActiveConsoles(c.active);
        EXPECT_EQ(ActiveConsoles(sysfs.Root()), c.consoles);
        EXPECT_EQ(SystemSerialPorts(sysfs.Root()), c.ports);
    }
}

TEST(SystemSerialPorts, MissingOrEmptyFolderGivesNothing)
{
    QTemporaryDir empty;
    EXPECT_TRUE(SystemSerialPorts(empty.path()).isEmpty());
    EXPECT_TRUE(SystemSerialPorts(empty.filePath(QStringLiteral("absent"))).isEmpty());
}

TEST(PortCandidatesFrom, ConfiguredPortFirstWhenItExists)
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    {
        QFile f(device);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString alias = dir.filePath(QStringLiteral("by-id-cable"));
    ASSERT_TRUE(QFile::link(device, alias));
    const QString missing = dir.filePath(QStringLiteral("ttyUSB7"));
    const QString other = QStringLiteral("/dev/ttyS0");

    struct Case
    {
        const char* name;
        QStringList system;
        QString configured;
        QStringList expected;
    };
    // In the second row {other, device} becomes {device, other}: the configured port moves to the
    // front and is not repeated. In the alias row both names lead to one file, so the listed name
    // goes and the configured one stays.
    const Case cases[] = {
        {"not listed by the system", {other}, device, {device, other}},
        {"listed later", {other, device}, device, {device, other}},
        {"an alias of a listed port keeps its name", {other, device}, alias, {alias, other}},
        {"missing device is left out", {other}, missing, {other}},
        {"empty name", {other}, QString(), {other}},
        {"nothing at all", {}, missing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortCandidatesFrom(c.system, c.configured), c.expected);
    }

    // A configured port that is a console is not probed either, whatever name reaches it.
    struct ExcludedCase
    {
        const char* name;
        QString configured;
        QStringList excluded;
        QStringList expected;
    };
    // Exclusion compares the files behind the names: alias is kept out because device is excluded.
    // An excluded name that is not the configured port, here one that does not exist, removes
    // nothing.
    const ExcludedCase excludedCases[] = {
        {"configured port is the console", device, {device}, {other}},
        {"an alias of the console", alias, {device}, {other}},
        {"another console", device, {missing}, {device, other}},
    };
    for (const ExcludedCase& c : excludedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortCandidatesFrom({other}, c.configured, c.excluded), c.expected);
    }
}

TEST(PortCandidates, InjectedListWinsUntilReset)
{
    QTemporaryDir dir;
    const QString configured = dir.filePath(QStringLiteral("cable"));
    {
        QFile f(configured);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // PortCandidates() takes the configured name from this global, so the old value is put back at
    // the end for the tests that follow.
    const QString savedName = rs232c.PortName;
    rs232c.PortName = configured;

    const QStringList injected{QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")};
    SetPortCandidatesForTesting(injected);
    // The injected list comes back unchanged: the configured file exists, yet it is not put in
    // front.
    EXPECT_EQ(PortCandidates(), injected);

    SetPortCandidatesForTesting(std::nullopt);
    const QStringList system = PortCandidates();
    // front() needs a non-empty list. The configured file exists, so there is an entry even on a
    // machine without serial ports.
    ASSERT_FALSE(system.isEmpty());
    EXPECT_EQ(system.front(), configured);
    EXPECT_EQ(system.count(configured), 1);

    rs232c.PortName = savedName;
}
