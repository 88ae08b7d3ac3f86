// The terminal's comforts in the real windows against the simulated device: the log views' menu
// (timestamps, save), sent lines marked in service mode, port errors in plain words, the COM
// dialog's port list following adapters plugged in and out, and the port reopened after the
// adapter comes back.

#include <cerrno>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTime>

#include "gui/R_MsgBox.h"
#include "gui/GuiFileDialog.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "gui/GuiLogMenu.h"
#include "base/IniFile.h"
#include "link/Link.h"
#include "gui/LogStamp.h"
#include "link/PortCandidates.h"
#include "link/PortError.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"
#include "config/Settings.h"
#include "support/FailingFolder.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr int kWaitMs = 10000;

// A file that cannot be opened reads as "<missing>", so a comparison tells it apart from a file
// that is there but empty.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// WriteOnly truncates, so older contents are gone once the open succeeds. A short write counts as
// a failure.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The entries in list order, without the text of the edit field, so that a test can check the list
// and the typed text separately.
QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The main window over a temporary program folder, its port open on the simulated device.
class TerminalTest : public ToolWindowsFixture
{
  protected:
    // The simulated device comes first, so that the port the window opens is the simulated one.
    // Each helper is wrapped because a fatal failure inside it returns only from the helper, and
    // the set-up would otherwise go on.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
        CreateToolWindows(QLatin1String(kHv55Title));
        frmMain->show();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }, kWaitMs));
        ASSERT_TRUE(WaitUntil([&] { return Log().contains(QString::fromLatin1(deviceName)); }, kWaitMs))
            << "the greeting's answer has arrived";
        // Both records are emptied only after the greeting's answer is in. Cleared earlier, that
        // answer could arrive during a test and pass for the reply it waits for.
        Sim().ClearReceived();
        Main().ClearRecvLog();
    }

    void TearDown() override
    {
        ToolWindowsFixture::TearDown();
        // These two values outlive the windows, so they are put back here; otherwise the next test
        // in the process could start with this one's port folder or timestamps.
        SetStablePortFolderForTesting(std::nullopt);
        appSettings.LogTimestamps = false;
    }

    TfrmMain& Main() { return *frmMain; }

    QString Log()
    {
        Main().FlushRecvLog();
        return Main().memoRecv->toPlainText();
    }

    // The device's answer to "Ver" (ACK, then its identification line) as the log shows it.
    QString AskVersion()
    {
        // With the log emptied first, only a new reply can end the wait, and the returned text
        // holds nothing older. A timeout records a failure but still returns the log as it is.
        Main().ClearRecvLog();
        SendCommand("Ver");
        EXPECT_TRUE(WaitUntil([&] { return Log().contains(QString::fromLatin1(deviceName)); }, kWaitMs));
        return Log();
    }

    GuiLogMenu& RecvMenu()
    {
        GuiLogMenu* menu = GuiLogMenu::Of(Main().memoRecv);
        EXPECT_NE(menu, nullptr);
        return *menu;
    }
};

} // namespace

TEST_F(TerminalTest, LogViewsHaveTheMenu)
{
    for (QPlainTextEdit* view : {Main().memoRecv, frmDownload->memoDownload}) {
        SCOPED_TRACE(qPrintable(view->objectName()));
        GuiLogMenu* menu = GuiLogMenu::Of(view);
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* action : menu->menu->actions()) {
            if (!action->isSeparator())
                texts << action->text();
        }
        EXPECT_EQ(texts, (QStringList{"Timestamps", "Copy", "Select All", "Save Log..."}));
        EXPECT_TRUE(menu->ppTimestamps->isCheckable());
        // With this policy Qt asks for a menu by signal instead of opening the text edit's
        // standard one.
        EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
    }
}

TEST_F(TerminalTest, TimestampsOnAndOffAndRemembered)
{
    // The unstamped reply is the yardstick: the stamped one must be a time, a space and this same
    // text, and once the setting is off again the reply must equal it.
    const QString plain = AskVersion();
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_FALSE(plain.contains(u'\n')) << "one reply line";
    EXPECT_TRUE(plain.startsWith(QString::fromLatin1(deviceName))) << "unchanged while Timestamps is off";

    RecvMenu().ppTimestamps->trigger();
    EXPECT_TRUE(LogTimestamps());
    const QTime before = QTime::currentTime();
    const QString stamped = AskVersion();
    const QTime after = QTime::currentTime();
    // For "12:34:56.789 ABC" the first group is "12:34:56.789" and the second "ABC". The dot does
    // not match a line break, so a log with a second line of text fails the match.
    const QRegularExpression form(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) (.*)$"));
    const QRegularExpressionMatch match = form.match(stamped);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(stamped);
    EXPECT_EQ(match.captured(2), plain);
    const QTime time = QTime::fromString(match.captured(1), QLatin1String(kLogTimeFormat));
    // The stamp must fall between the clock readings taken around the request, with 1 ms of slack
    // on either side: a first reading of 10:00:00.500 admits stamps from 10:00:00.499.
    EXPECT_TRUE(time >= before.addMSecs(-1) && time <= after.addMSecs(1)) << qPrintable(match.captured(1));
    // The firmware window's menu shows the same setting.
    GuiLogMenu* firmwareMenu = GuiLogMenu::Of(frmDownload->memoDownload);
    ASSERT_NE(firmwareMenu, nullptr);
    // Emitting the signal runs what an opening menu would run, without putting a menu on the
    // screen; the check mark is read after that.
    emit firmwareMenu->menu->aboutToShow();
    EXPECT_TRUE(firmwareMenu->ppTimestamps->isChecked());

    // Kept in the settings file under a key of its own, and read back at the next start (the port
    // closed first: loading the settings counts it as closed).
    ClosePort();
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(IniFile(SettingsFilePath()).ReadString(QStringLiteral("LOG"), QStringLiteral("Timestamps"), {}),
              QStringLiteral("1"));
    // Cleared in memory, so that the true seen after loading can only have come from the file.
    appSettings.LogTimestamps = false;
    LoadSettings();
    EXPECT_TRUE(LogTimestamps());

    RecvMenu().ppTimestamps->trigger();
    EXPECT_FALSE(LogTimestamps());
    // Saved again while off: had the file kept its "1", the load that follows would turn
    // timestamps back on.
    ASSERT_TRUE(SaveSettings());
    LoadSettings();
    EXPECT_FALSE(LogTimestamps());
    ASSERT_TRUE(OpenPort());
    EXPECT_EQ(AskVersion(), plain);
}

TEST_F(TerminalTest, SentLinesAreMarkedInServiceMode)
{
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(4, 4), Main().sBar->mapToGlobal(QPointF(4, 4)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the double click before it returns, so the mode can be checked on the
    // next line without waiting.
    QApplication::sendEvent(Main().sBar, &click);
    ASSERT_TRUE(Main().serviceMode);
    Main().cmbSendText->setEditText(QStringLiteral("Ver"));
    Main().btnSendText->click();
    ASSERT_TRUE(WaitUntil([&] { return Log().contains(QString::fromLatin1(deviceName)); }, kWaitMs));
    const QStringList lines = Log().split(u'\n');
    ASSERT_EQ(lines.size(), 2) << qPrintable(Log());
    EXPECT_EQ(lines[0], QStringLiteral("> Ver"));
    EXPECT_TRUE(lines[1].startsWith(QString::fromLatin1(deviceName))) << "the reply stays as it came";
    // The "> " mark exists only in the log; the device gets the bare command.
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{"Ver"});
}

TEST_F(TerminalTest, SaveLogWritesTheVisibleLines)
{
    Main().AppendRecvLog(QStringLiteral("V-QX-HV55 Ver.1.00"));
    Main().AppendRecvLog(QStringLiteral("日本語 ①ⅰ～"));
    Main().AppendRecvLog(QStringLiteral("> Kdata:01"));
    const QString path = TempPath(QStringLiteral("saved.txt"));
    // The file exists beforehand, so the exact comparison below also shows that saving replaces
    // the contents rather than adding to them.
    ASSERT_TRUE(WriteBytes(path, "an older log\n"));

    QueueFileDialogAnswer(path);
    RecvMenu().ppSaveLog->trigger();
    EXPECT_EQ(ReadBytes(path), QStringLiteral("V-QX-HV55 Ver.1.00\n日本語 ①ⅰ～\n> Kdata:01\n").toUtf8());
    EXPECT_EQ(ReadBytes(path), (Log() + u'\n').toUtf8()) << "exactly what the view shows";

    // Cancelled: nothing written.
    QueueFileDialogAnswer(std::nullopt);
    RecvMenu().ppSaveLog->trigger();
    EXPECT_EQ(QDir(TempPath(QString())).entryList({QStringLiteral("*.txt")}), QStringList{"saved.txt"});
}

TEST_F(TerminalTest, FailedSaveKeepsTheOldFileAndSaysSo)
{
    FailingFolder folder;
    ASSERT_FALSE(folder.Path().isEmpty());
    const QString path = folder.FilePath(QStringLiteral("log.txt"));
    // The old file has to be in place before the folder is armed, since writing to it fails from
    // then on.
    ASSERT_TRUE(WriteBytes(path, "the old log\n"));
    Main().AppendRecvLog(QStringLiteral("a new line"));
    for (WriteFailure failure : {WriteFailure::ReadOnlyFolder, WriteFailure::FullDisk}) {
        SCOPED_TRACE(WriteFailureName(failure));
        if (!folder.Arm(failure)) {
            ADD_FAILURE() << qPrintable(folder.Problem());
            continue;
        }
        QString caption;
        QString text;
        QueueFileDialogAnswer(path);
        const bool shown = AnswerNextModal(
            [&](QDialog* box) {
                caption = box->windowTitle();
                if (auto* message = qobject_cast<QMessageBox*>(box))
                    text = message->text();
                box->reject();
            },
            [&] { RecvMenu().ppSaveLog->trigger(); });
        // Disarmed before the checks: the full-disk case may work through a file size limit of 0
        // bytes, which holds for the whole process and not just for this folder.
        folder.Disarm();
        EXPECT_TRUE(shown) << "the failure is told";
        EXPECT_EQ(caption, QStringLiteral("File Error"));
        EXPECT_TRUE(text.contains(path)) << qPrintable(text);
        EXPECT_EQ(ReadBytes(path), QByteArray("the old log\n"));
        EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files), QStringList{"log.txt"})
            << "no temporary file left";
    }
}

TEST_F(TerminalTest, PortErrorsInPlainWords)
{
    // A port that is not there: ":OFF" in the link panel as before, and why in panel 1.
    const QString missing = TempPath(QStringLiteral("no-adapter"));
    rs232c.PortName = missing;
    EXPECT_FALSE(OpenPort());
    EXPECT_EQ(Main().StatusText(0), missing + QStringLiteral(":OFF"));
    EXPECT_EQ(Main().StatusText(1),
              QStringLiteral("Not found: %1 does not exist; the adapter is not plugged in.").arg(missing));
    // Once a port opens the explanation is withdrawn.
    rs232c.PortName = SimLink();
    ASSERT_TRUE(OpenPort());
    EXPECT_EQ(Main().StatusText(0), SimLink());
    EXPECT_EQ(Main().StatusText(1), QString());
    // ... but a message shown since stays.
    rs232c.PortName = missing;
    EXPECT_FALSE(OpenPort());
    Main().ShowStatus(1, QStringLiteral("Dat/remote.Csv"));
    rs232c.PortName = SimLink();
    ASSERT_TRUE(OpenPort());
    EXPECT_EQ(Main().StatusText(1), QStringLiteral("Dat/remote.Csv"));

    // Held by another program: the search reports "Unknown COM port !" and why.
    ClosePort();
    // The tool's own port is closed by now, so holder can take it and the search meets a port in
    // use.
    SerialPort holder;
    ASSERT_TRUE(holder.Open(SimLink()));
    QStringList texts;
    AnswerModals({[](QDialog* box) { PressButton(box, QStringLiteral("btnYes")); },
                  [&](QDialog* box) {
                      // The text is read before the button is pressed, and only from a TfrmMsgBox,
                      // so the one entry expected below also confirms the kind of box.
                      if (auto* msg = qobject_cast<TfrmMsgBox*>(box))
                          texts << msg->lblMsg->text();
                      PressButton(box, QStringLiteral("btnYes"));
                  }},
                 [&] { frmCom->btnPortClick(); });
    holder.Close();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Unknown COM port !\nPort in use: ")))
        << qPrintable(texts[0]);
    EXPECT_TRUE(texts[0].contains(SimLink())) << qPrintable(texts[0]);
    // Received lines count from the clearing in SetUp, so this covers both reopenings above as
    // well as the search.
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty());
}

TEST_F(TerminalTest, ComDialogListFollowsAdaptersPluggedInAndOut)
{
    const QString byId = TempPath(QStringLiteral("serial/by-id"));
    SetStablePortFolderForTesting(byId);
    SetPortCandidatesForTesting(QStringList());
    DeviceSimulator::Options options;
    options.linkPath =
        QDir(byId).filePath(DeviceSimulator::ByIdLinkName("V-QX-HV55", QStringLiteral("1234")));
    options.makeLinkFolder = true;
    DeviceSimulator adapter(options);
    const QString port = adapter.LinkPath();

    // An ASSERT inside the lambda leaves only the lambda. This flag is set after its last check,
    // so it shows that the whole sequence ran.
    bool followed = false;
    const bool shown = AnswerNextModal(
        [&](QDialog*) {
            // The search has to be over before the field's text and the list are taken as the
            // starting point for the comparisons below.
            ASSERT_TRUE(WaitUntil([] { return frmCom->tag == 1 && !portSearching; }, kWaitMs));
            const QString typed = frmCom->cmbPort->currentText();
            ASSERT_FALSE(Items(frmCom->cmbPort).contains(port));
            ASSERT_TRUE(adapter.Start()) << qPrintable(adapter.ErrorString());
            ASSERT_TRUE(WaitUntil([&] { return Items(frmCom->cmbPort).contains(port); }, kWaitMs))
                << "plugged in";
            adapter.Stop();
            ASSERT_TRUE(WaitUntil([&] { return !Items(frmCom->cmbPort).contains(port); }, kWaitMs))
                << "pulled out";
            ASSERT_TRUE(adapter.Start());
            ASSERT_TRUE(WaitUntil([&] { return Items(frmCom->cmbPort).contains(port); }, kWaitMs)) << "back";
            EXPECT_EQ(frmCom->cmbPort->currentText(), typed) << "the field keeps its text";
            followed = true;
            frmCom->btnEsc->click();
        },
        [&] { Main().mmFileComClick(); });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(followed);
    adapter.Stop();
}

TEST_F(TerminalTest, PortIsReopenedWhenTheAdapterComesBack)
{
    Sim().Stop();
    // The test itself calls neither ClosePort nor OpenPort: the closing here and the reopening
    // below must both come from the tool.
    ASSERT_TRUE(WaitUntil([] { return !rs232c.portOpen; }, kWaitMs)) << "the hang-up closes the port";
    EXPECT_EQ(Main().StatusText(0), SimLink() + QStringLiteral(":OFF"));

    ASSERT_TRUE(Sim().Start()) << qPrintable(Sim().ErrorString());
    ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }, kWaitMs)) << "reopened by itself";
    EXPECT_EQ(Main().StatusText(0), SimLink());
    EXPECT_TRUE(Log().contains(QStringLiteral("Port %1 reopened: the adapter is back.").arg(SimLink())))
        << qPrintable(Log());
    // Nothing went out on the reopen: the first bytes on the wire are a marker's sent now.
    SendCommand("Ver");
    ASSERT_TRUE(Sim().WaitForLines(1, kWaitMs));
    // Comparing the raw bytes rather than lines also catches anything sent ahead of the command,
    // and checks the CR LF that ends it.
    EXPECT_EQ(Sim().ReceivedBytes(), QByteArray("Ver\r\n"));
}
