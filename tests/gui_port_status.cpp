// Why the port cannot be opened, shown as soon as it is known: at start-up when another program
// holds the port (a second instance of the tool keeps its lock file and flock), and "no serial port
// found" in the status bar and the COM dialog when the machine has no port at all.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>

#include "gui/R_Main.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/PortLock.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "support/ModalAnswerer.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kTitle[] = "VESKAL V-QX-HV55 Tool";

class PortStatusTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        ASSERT_TRUE(QDir().mkpath(TempPath(QStringLiteral("lock"))));
        SetPortLockFoldersForTesting(QStringList{TempPath(QStringLiteral("lock"))});
    }
    void TearDown() override
    {
        ToolWindowsFixture::TearDown();
        SetPortLockFoldersForTesting(std::nullopt);
    }

    // Creates and shows the windows; true once the start-up search has ended.
    bool Start()
    {
        CreateToolWindows(QLatin1String(kTitle));
        frmMain->show();
        return WaitUntil([] { return frmMain->StatusText(0).endsWith(QStringLiteral(":OFF")) ||
                                     frmMain->StatusText(0) == QLatin1String(kNoSerialPortFound) ||
                                     rs232c.portOpen; });
    }
};

} // namespace

TEST_F(PortStatusTest, StartUpSaysWhoHoldsThePort)
{
    UseSimulatedDevice();
    // Another instance of the tool: its lock file names a live process.
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    const QString lock = QDir(TempPath(QStringLiteral("lock")))
                             .filePath(PortLockNames(SimLink()).first());
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PortLockText(other.processId()));
    file.close();

    ASSERT_TRUE(Start());
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_EQ(frmMain->StatusText(0), SimLink() + QStringLiteral(":OFF"));
    EXPECT_TRUE(WaitUntil([&] {
        return frmMain->StatusText(1).contains(QStringLiteral("locked by sleep (PID %1)").arg(other.processId()));
    })) << qPrintable(frmMain->StatusText(1));
    EXPECT_TRUE(Sim().ReceivedBytes().isEmpty()) << "nothing was sent into the locked port";
    other.kill();
    other.waitForFinished();
}

TEST_F(PortStatusTest, NoSerialPortOnTheMachine)
{
    StayOffline();
    ASSERT_TRUE(RememberSetting(QStringLiteral("COMPORT"), QStringLiteral("PortName"),
                                TempPath(QStringLiteral("no-such-port"))));
    ASSERT_TRUE(Start());
    EXPECT_EQ(frmMain->StatusText(0), QLatin1String(kNoSerialPortFound));

    bool checked = false;
    const bool shown = AnswerNextModal(
        [&](QDialog*) {
            ASSERT_TRUE(WaitUntil([] { return frmCom->tag == 1 && !portSearching; }));
            ASSERT_EQ(frmCom->cmbPort->count(), 1);
            EXPECT_EQ(frmCom->cmbPort->itemText(0), QLatin1String(kNoSerialPortFound));
            auto* model = qobject_cast<QStandardItemModel*>(frmCom->cmbPort->model());
            ASSERT_NE(model, nullptr);
            EXPECT_FALSE(model->item(0)->isEnabled()) << "it cannot be chosen";
            EXPECT_EQ(frmCom->cmbPort->currentText(), rs232c.PortName) << "the field keeps the port name";
            EXPECT_EQ(frmMain->StatusText(0), QLatin1String(kNoSerialPortFound));
            checked = true;
            frmCom->btnEsc->click();
        },
        [] { frmMain->mmFileComClick(); });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(checked);

    // A port that exists is shown as off, as before.
    rs232c.PortName = SimLink();
    ShowLinkStatus();
    EXPECT_EQ(frmMain->StatusText(0), SimLink() + QStringLiteral(":OFF"));
}
