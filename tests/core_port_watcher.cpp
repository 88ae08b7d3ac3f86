// Ports coming and going: stable port names and their USB hints, the watcher of the device folders
// against a simulator that plugs in and out under a by-id-like name, and the link reopening a port
// lost to a hang-up when its adapter comes back.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/PortWatcher.h"
#include "link/ReplyTarget.h"
#include "config/Rs232c.h"
#include "sim/DeviceSimulator.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"

namespace {

constexpr int kEventWaitMs = 5000;
// Longer than the watcher takes to report a change; a reopen that was going to happen has then.
constexpr int kSettledMs = PortWatcher::kSettleMs * 5;

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lets time pass with events running.
void Settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    WaitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// A temporary stand-in for /dev with its serial/by-id folder missing until the first adapter comes.
class PlugFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        ASSERT_TRUE(QDir().mkpath(DevFolder()));
        SetStablePortFolderForTesting(ByIdFolder());
    }

    void TearDown() override
    {
        sim_.reset();
        SetStablePortFolderForTesting(std::nullopt);
    }

    QString DevFolder() const { return tmp_.filePath(QStringLiteral("dev")); }
    QString ByIdFolder() const { return tmp_.filePath(QStringLiteral("dev/serial/by-id")); }
    QString ByIdLink() const
    {
        return QDir(ByIdFolder())
            .filePath(DeviceSimulator::ByIdLinkName("V-QX-HV55", QStringLiteral("1234")));
    }

    // The simulated adapter, plugged in under its by-id name.
    DeviceSimulator& Plug()
    {
        if (!sim_) {
            DeviceSimulator::Options options;
            options.linkPath = ByIdLink();
            options.makeLinkFolder = true;
            sim_ = std::make_unique<DeviceSimulator>(options);
        }
        EXPECT_TRUE(sim_->Start()) << qPrintable(sim_->ErrorString());
        return *sim_;
    }

    QTemporaryDir tmp_;
    std::unique_ptr<DeviceSimulator> sim_;
};

// Records what the link writes into the receive log.
class LogTarget : public ReplyTarget
{
  public:
    QStringList lines;
    void AppendRecvLog(const QString& line) override { lines << line; }
};

// The main window's part of a hang-up: probe the port once and close it when the fault stays.
class ProbingView : public LinkView
{
  public:
    int lost = 0;
    void ShowLinkText(const QString&) override {}
    void LinkLost() override
    {
        ++lost;
        if (rs232c.portOpen && !rs232c.recvRunning) {
            SendCommand(QByteArray());
            if (rs232c.linkFault)
                ClosePort();
        }
    }
};

} // namespace

TEST(StablePortNames, ListedWhereTheirDeviceExists)
{
    QTemporaryDir tmp;
    const QDir root(tmp.path());
    ASSERT_TRUE(WriteFile(root.filePath(QStringLiteral("dev/ttyUSB0")), "") &&
                WriteFile(root.filePath(QStringLiteral("dev/ttyUSB1")), "") &&
                WriteFile(root.filePath(QStringLiteral("by-id/not-a-link")), ""));
    const auto link = [&](const char* target, const char* name) {
        return QFile::link(root.filePath(QLatin1String(target)),
                           root.filePath(QStringLiteral("by-id/") + name));
    };
    ASSERT_TRUE(link("dev/ttyUSB1", "usb-FTDI_B10-if00-port0"));
    ASSERT_TRUE(link("dev/ttyUSB0", "usb-FTDI_B9-if00-port0"));
    ASSERT_TRUE(link("dev/ttyUSB7", "usb-Gone_X-if00-port0")); // its device was pulled out
    const QString byId = root.filePath(QStringLiteral("by-id"));
    EXPECT_EQ(StableSerialPorts(byId),
              (QStringList{byId + "/usb-FTDI_B9-if00-port0", byId + "/usb-FTDI_B10-if00-port0"}));
    EXPECT_TRUE(StableSerialPorts(root.filePath(QStringLiteral("missing"))).isEmpty());

    struct Case
    {
        const char* name;
        QStringList system;
        QStringList expected;
    };
    const QString usb0 = root.filePath(QStringLiteral("dev/ttyUSB0"));
    const QString usb1 = root.filePath(QStringLiteral("dev/ttyUSB1"));
    const QString b9 = byId + "/usb-FTDI_B9-if00-port0";
    const QString b10 = byId + "/usb-FTDI_B10-if00-port0";
    const Case cases[] = {
        {"each device under its stable name, in the system's order",
         {"/dev/ttyS0", usb1, usb0},
         {"/dev/ttyS0", b10, b9}},
        {"a stable name without a system port is added", {"/dev/ttyS0", usb0}, {"/dev/ttyS0", b9, b10}},
        {"no system ports", {}, {b9, b10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreferStableNames(c.system, StableSerialPorts(byId)), c.expected);
    }
}

TEST(StablePortNames, UsbProductAndSerialAsHint)
{
    // Like the kernel's tree: tty/<name>/device leads to the USB interface, whose parent is the
    // USB device with idVendor, product and serial.
    QTemporaryDir tmp;
    const QDir root(tmp.path());
    const QString ttyClass = root.filePath(QStringLiteral("class/tty"));
    const auto addTty = [&](const QString& name, const QString& deviceFolder,
                            const QList<std::pair<QString, QByteArray>>& attributes) {
        const QString usbDevice = root.filePath(deviceFolder);
        const QString interface = usbDevice + QStringLiteral("/1-2:1.0");
        QDir().mkpath(interface + "/" + name);
        for (const auto& [attribute, value] : attributes)
            WriteFile(usbDevice + "/" + attribute, value);
        QDir().mkpath(ttyClass + "/" + name);
        QFile::link(interface, ttyClass + "/" + name + "/device");
    };
    addTty(QStringLiteral("ttyUSB0"), QStringLiteral("devices/usb1/1-2"),
           {{"idVendor", "0403\n"}, {"product", "FT232R USB UART\n"}, {"serial", "A50285BI\n"}});
    addTty(QStringLiteral("ttyUSB1"), QStringLiteral("devices/usb1/1-3"),
           {{"idVendor", "067b\n"}, {"product", "USB-Serial Controller\n"}});
    addTty(QStringLiteral("ttyACM0"), QStringLiteral("devices/usb2/2-1"),
           {{"idVendor", "2341\n"}, {"serial", "7573\n"}});
    addTty(QStringLiteral("ttyS0"), QStringLiteral("devices/platform/serial8250"), {});
    struct Case
    {
        const char* tty;
        QString expected;
    };
    const Case cases[] = {
        {"ttyUSB0", "FT232R USB UART, serial A50285BI"},
        {"ttyUSB1", "USB-Serial Controller"},
        {"ttyACM0", "serial 7573"},
        {"ttyS0", ""},
        {"ttyUSB9", ""},
        {"../escape", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        EXPECT_EQ(UsbPortHint(QLatin1String(c.tty), ttyClass), c.expected);
    }
}

TEST_F(PlugFixture, WatcherFollowsAnAdapterPluggedInAndOut)
{
    PortWatcher watcher({DevFolder(), ByIdFolder()});
    int changes = 0;
    QObject::connect(&watcher, &PortWatcher::PortsChanged, [&] { ++changes; });
    // Waits for the next report.
    const auto changed = [&] {
        const int before = changes;
        return WaitUntil([&] { return changes > before; }, kEventWaitMs);
    };
    // by-id does not exist yet: its nearest parent stands in.
    EXPECT_EQ(watcher.WatchedFolders(), QStringList{DevFolder()});

    Plug();
    ASSERT_TRUE(changed()) << "plugging in is seen";
    EXPECT_TRUE(watcher.WatchedFolders().contains(ByIdFolder()))
        << qPrintable(watcher.WatchedFolders().join(u' '));
    EXPECT_EQ(StableSerialPorts(ByIdFolder()), QStringList{ByIdLink()});

    // Nothing happens, nothing is reported.
    const int reported = changes;
    Settle(kSettledMs);
    EXPECT_EQ(changes, reported);

    sim_->Stop();
    ASSERT_TRUE(changed()) << "pulling out is seen";
    EXPECT_FALSE(QFileInfo::exists(ByIdFolder())) << "the emptied folder goes, as udev removes it";
    EXPECT_TRUE(StableSerialPorts(ByIdFolder()).isEmpty());
    EXPECT_EQ(watcher.WatchedFolders(), QStringList{DevFolder()});

    Plug();
    ASSERT_TRUE(changed()) << "plugging in again is seen";
    EXPECT_EQ(StableSerialPorts(ByIdFolder()), QStringList{ByIdLink()});
}

class ReplugFixture : public PlugFixture
{
  protected:
    void SetUp() override
    {
        PlugFixture::SetUp();
        ResetLinkState(ByIdLink());
        SetLinkView(&view_);
        SetReplyTarget(&log_);
    }

    void TearDown() override
    {
        ClosePort();
        SetReplyTarget(nullptr);
        SetLinkView(nullptr);
        ResetLinkState(QString());
        PlugFixture::TearDown();
    }

    // Opens the port on the plugged-in adapter, then pulls the adapter out; the link sees the
    // hang-up and the probe closes the port.
    void OpenAndPullOut()
    {
        Plug();
        ASSERT_TRUE(OpenPort());
        sim_->Stop();
        ASSERT_TRUE(WaitUntil([&] { return !rs232c.portOpen; }, kEventWaitMs))
            << "the hang-up closes the port";
    }

    ProbingView view_;
    LogTarget log_;
};

TEST_F(ReplugFixture, LostPortIsReopenedWhenTheSameAdapterComesBackAndNothingIsSent)
{
    OpenAndPullOut();
    EXPECT_EQ(view_.lost, 1);
    EXPECT_EQ(PortAwaitingReplug(), ByIdLink());

    Plug();
    ASSERT_TRUE(WaitUntil([&] { return rs232c.portOpen; }, kEventWaitMs)) << "reopened by itself";
    EXPECT_EQ(log_.lines,
              QStringList{QStringLiteral("Port %1 reopened: the adapter is back.").arg(ByIdLink())});
    EXPECT_TRUE(PortAwaitingReplug().isEmpty());
    // A marker after the reopen: the first bytes on the wire are the marker's.
    SendCommand("Ver");
    ASSERT_TRUE(sim_->WaitForLines(1, kEventWaitMs));
    EXPECT_EQ(sim_->ReceivedBytes(), QByteArray("Ver\r\n"));
}

TEST_F(ReplugFixture, PortsNotLostToAHangUpStayClosed)
{
    struct Case
    {
        const char* name;
        bool lostToHangUp;
        std::function<void()> between; // after the loss (or the close), before the adapter comes back
    };
    const Case cases[] = {
        {"closed by the user while the line was fine", false, [] {}},
        {"another port chosen after the loss", true,
         [this] { rs232c.PortName = tmp_.filePath(QStringLiteral("other")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.lines.clear();
        if (!c.lostToHangUp) {
            Plug();
            ASSERT_TRUE(OpenPort());
            ClosePort();
            EXPECT_TRUE(PortAwaitingReplug().isEmpty());
            sim_->Stop();
        } else {
            OpenAndPullOut();
        }
        c.between();
        Plug();
        Settle(kSettledMs);
        EXPECT_FALSE(rs232c.portOpen);
        EXPECT_TRUE(log_.lines.isEmpty()) << qPrintable(log_.lines.join(u'\n'));
        EXPECT_TRUE(PortAwaitingReplug().isEmpty());
        sim_->Stop();
        rs232c.PortName = ByIdLink();
    }
}
