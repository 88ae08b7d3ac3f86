// Which adapter is behind a port name: stable names and USB serial numbers, and the link taking a
// port lost to a hang-up back only when the same adapter returns under its name, not another one
// that the kernel gave the freed name.

#include <map>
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

void Settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    WaitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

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
    void ShowLinkText(const QString&) override {}
    void LinkLost() override
    {
        if (rs232c.portOpen && !rs232c.recvRunning) {
            SendCommand(QByteArray());
            if (rs232c.linkFault)
                ClosePort();
        }
    }
};

} // namespace

TEST(AdapterIdentity, SameAdapterRules)
{
    const AdapterIdentity a{{"usb-FTDI_FT232R_A1-if00-port0"}, "FT232R USB UART", "A1"};
    const AdapterIdentity b{{"usb-FTDI_FT232R_B2-if00-port0"}, "FT232R USB UART", "B2"};
    const AdapterIdentity aLinkOnly{{"usb-FTDI_FT232R_A1-if00-port0"}, "", ""};
    const AdapterIdentity aSysfsOnly{{}, "FT232R USB UART", "A1"};
    const AdapterIdentity otherProductSameSerial{{}, "CP2102", "A1"};
    const AdapterIdentity none{};
    struct Case
    {
        const char* name;
        AdapterIdentity before;
        AdapterIdentity now;
        bool same;
    };
    const Case cases[] = {
        {"same adapter", a, a, true},
        {"another adapter of the same kind", a, b, false},
        {"stable name in common, USB not read yet", a, aLinkOnly, true},
        {"same serial and product, links not made yet", a, aSysfsOnly, true},
        {"same serial, another product", aSysfsOnly, otherProductSameSerial, false},
        {"known adapter, then one with nothing to tell", a, none, false},
        {"nothing to tell, then a known adapter", none, a, false},
        {"nothing to tell either time (built-in port, simulator)", none, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameAdapter(c.before, c.now), c.same);
    }
}

TEST(AdapterIdentity, FromStableNames)
{
    // A /dev with two adapters and their by-id links.
    QTemporaryDir tmp;
    const QDir root(tmp.path());
    const QString dev = root.filePath(QStringLiteral("dev"));
    const QString byId = root.filePath(QStringLiteral("dev/serial/by-id"));
    const QString ttyClass = root.filePath(QStringLiteral("sys/class/tty"));
    ASSERT_TRUE(WriteFile(dev + "/ttyUSB0", "") && WriteFile(dev + "/ttyUSB1", ""));
    ASSERT_TRUE(QDir().mkpath(byId));
    ASSERT_TRUE(QFile::link(dev + "/ttyUSB0", byId + "/usb-FTDI_FT232R_A1-if00-port0"));
    ASSERT_TRUE(QFile::link(dev + "/ttyUSB1", byId + "/usb-Prolific_PL2303-if00-port0"));

    const AdapterIdentity first = AdapterIdentityOf(dev + "/ttyUSB0", byId, ttyClass);
    EXPECT_EQ(first.stableNames, QStringList{"usb-FTDI_FT232R_A1-if00-port0"});
    EXPECT_EQ(AdapterIdentityOf(byId + "/usb-FTDI_FT232R_A1-if00-port0", byId, ttyClass).stableNames,
              first.stableNames)
        << "the same through its stable name";
    const AdapterIdentity second = AdapterIdentityOf(dev + "/ttyUSB1", byId, ttyClass);
    EXPECT_EQ(second.stableNames, QStringList{"usb-Prolific_PL2303-if00-port0"});
    EXPECT_FALSE(SameAdapter(first, second));
    EXPECT_TRUE(AdapterIdentityOf(dev + "/ttyUSB7", byId, ttyClass).IsEmpty()) << "not there";
}

// A stand-in for /dev where the node ttyUSB0 is given to whichever simulated adapter is plugged
// in, and its by-id link names the adapter's serial number, as udev makes it.
class SameNameOtherAdapter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        ASSERT_TRUE(QDir().mkpath(ByIdFolder()));
        SetStablePortFolderForTesting(ByIdFolder());
        ResetLinkState(Node());
        SetLinkView(&view_);
        SetReplyTarget(&log_);
    }
    void TearDown() override
    {
        ClosePort();
        SetReplyTarget(nullptr);
        SetLinkView(nullptr);
        ResetLinkState(QString());
        adapters_.clear();
        SetStablePortFolderForTesting(std::nullopt);
    }

    QString Node() const { return tmp_.filePath(QStringLiteral("dev/ttyUSB0")); }
    QString ByIdFolder() const { return tmp_.filePath(QStringLiteral("dev/serial/by-id")); }
    QString ByIdLink(const QString& serial) const
    {
        return QDir(ByIdFolder()).filePath(DeviceSimulator::ByIdLinkName("V-QX-HV55", serial));
    }

    // Plugs in the adapter with this serial number: the node first, its by-id link a moment later.
    DeviceSimulator& Plug(const QString& serial)
    {
        std::unique_ptr<DeviceSimulator>& adapter = adapters_[serial];
        if (!adapter) {
            DeviceSimulator::Options options;
            options.linkPath = Node();
            adapter = std::make_unique<DeviceSimulator>(options);
        }
        EXPECT_TRUE(adapter->Start()) << qPrintable(adapter->ErrorString());
        EXPECT_TRUE(QFile::link(QStringLiteral("../../ttyUSB0"), ByIdLink(serial)));
        return *adapter;
    }
    void Unplug(const QString& serial)
    {
        QFile::remove(ByIdLink(serial));
        adapters_[serial]->Stop();
    }

    QTemporaryDir tmp_;
    std::map<QString, std::unique_ptr<DeviceSimulator>> adapters_;
    ProbingView view_;
    LogTarget log_;
};

TEST_F(SameNameOtherAdapter, OnlyTheLostAdapterIsTakenBack)
{
    Plug(QStringLiteral("1234"));
    ASSERT_TRUE(OpenPort());
    Unplug(QStringLiteral("1234"));
    ASSERT_TRUE(WaitUntil([] { return !rs232c.portOpen; }, kEventWaitMs)) << "the hang-up closes the port";
    ASSERT_EQ(PortAwaitingReplug(), Node());

    // Another adapter gets the freed node name: it is not opened, nothing is sent to it.
    DeviceSimulator& other = Plug(QStringLiteral("5678"));
    ASSERT_TRUE(WaitUntil([&] { return !log_.lines.isEmpty(); }, kEventWaitMs));
    Settle(kSettledMs);
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_EQ(log_.lines, QStringList{QStringLiteral("Port %1 not reopened: another adapter appeared under its "
                                                     "name (%2).")
                                          .arg(Node(), QFileInfo(ByIdLink(QStringLiteral("5678"))).fileName())});
    EXPECT_TRUE(other.ReceivedBytes().isEmpty());
    EXPECT_EQ(PortAwaitingReplug(), Node()) << "still waiting for the lost adapter";

    // The lost adapter comes back under the same name: taken back.
    Unplug(QStringLiteral("5678"));
    log_.lines.clear();
    DeviceSimulator& lost = Plug(QStringLiteral("1234"));
    ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }, kEventWaitMs)) << "reopened by itself";
    EXPECT_EQ(log_.lines, QStringList{QStringLiteral("Port %1 reopened: the adapter is back.").arg(Node())});
    SendCommand("Ver");
    ASSERT_TRUE(lost.WaitForLines(1, kEventWaitMs));
    EXPECT_EQ(lost.ReceivedBytes(), QByteArray("Ver\r\n"));
}
