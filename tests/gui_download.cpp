// The firmware update window in the offscreen platform: its controls when shown, the file choice,
// the folding terminal pane and the COM settings from the status bar, the send box, and whole
// updates from the menu against the simulated boot loader (completed, cancelled, failed, and failed
// at the erase, then updated again from the same window).

#include <csignal>
#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "gui/R_MsgBox.h"
#include "gui/GuiFileDialog.h"
#include "gui/GuiToolStop.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "base/IniFile.h"
#include "link/PortCandidates.h"
#include "link/PortClaim.h"
#include "gui/R_Com.h"
#include "link/ReplyRouter.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "gui/StopSignals.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";

// The windows as the program creates them, over a temporary program folder, with the simulated device
// and its boot loader on the port the settings name.
class DownloadWindowTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        AttachLoader(LoaderOptions());
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
        QDir().mkpath(TempPath("Hex"));

        CreateToolWindows(QLatin1String(kHv55Title));
        frmMain->show();
        // The main window finds the device and greets it with "Ver" before anything else happens.
        ASSERT_TRUE(WaitUntil([this] { return rs232c.portOpen && Sim().ReceivedLines().contains("Ver"); }));
        Sim().ClearReceived();
    }

    TfrmDownload& Window() { return *frmDownload; }
    SimLoader& Loader() { return *loader_; }

    static SimLoader::Options LoaderOptions()
    {
        SimLoader::Options options;
        options.restartMs = 20;
        options.erasePageMs = 1;
        // Acknowledgements held a little, so that a sender that does not wait for them shows.
        options.ackDelayMs = 20;
        return options;
    }

    void AttachLoader(const SimLoader::Options& options)
    {
        loader_ = std::make_unique<SimLoader>(options);
        loader_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
    }

    // A device that runs its firmware again, on a new simulator, with the port reopened.
    ::testing::AssertionResult FreshDevice()
    {
        ClosePort();
        if (::testing::AssertionResult started = StartSim({}); !started)
            return started;
        AttachLoader(LoaderOptions());
        if (!OpenPort())
            return ::testing::AssertionFailure() << "the port did not open";
        return ::testing::AssertionSuccess();
    }

    QString WriteHex(const QString& name, const QByteArray& bytes)
    {
        const QString path = TempPath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static void ClickStatusBar(int x)
    {
        const QPointF at(x, 5);
        QMouseEvent release(QEvent::MouseButtonRelease, at, frmDownload->sBar->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(frmDownload->sBar, &release);
    }

    static bool Resizable() { return frmDownload->minimumSize() != frmDownload->maximumSize(); }

    // The window from the menu, modal, with the dialogs that show up while it runs answered in order
    // (the window itself first). The texts of the message boxes shown.
    QStringList RunFromMenu(const std::vector<std::function<void(QDialog*)>>& answers)
    {
        QStringList boxes;
        std::vector<std::function<void(QDialog*)>> recorded;
        for (auto& answer : answers) {
            recorded.push_back([&boxes, answer](QDialog* dialog) {
                if (dialog == frmMsgBox)
                    boxes << frmMsgBox->windowTitle() + "|" + frmMsgBox->lblMsg->text();
                answer(dialog);
            });
        }
        AnswerModals(recorded, [] { frmMain->mmFileUpdate->trigger(); });
        return boxes;
    }

    // The click runs the start sequence with its own boxes: it is made after the answer has returned.
    static void PressDownload(QDialog*)
    {
        QTimer::singleShot(0, frmDownload, [] { frmDownload->btnDownload->click(); });
    }
    static void PressYes(QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }

    // Lines the simulator has received since the last call, once a probe sent now has arrived; the
    // probe left out.
    QList<QByteArray> WireUpToProbe()
    {
        const qsizetype before = Sim().ReceivedLines().size();
        SendCommand("V");
        EXPECT_TRUE(WaitUntil([&] {
            const QList<QByteArray> lines = Sim().ReceivedLines();
            return lines.size() > before && lines.last() == "V";
        }));
        QList<QByteArray> lines = Sim().ReceivedLines();
        Sim().ClearReceived();
        if (!lines.isEmpty() && lines.last() == "V")
            lines.removeLast();
        return lines;
    }

  private:
    SimDevice device_;
    std::unique_ptr<SimLoader> loader_;
};

QList<QByteArray> Records(const QByteArray& hex)
{
    QList<QByteArray> records;
    for (const HexLine& line : LinesToSend(CutHexLines(hex))) {
        if (!line.text.isEmpty())
            records << line.text;
    }
    return records;
}

} // namespace

TEST_F(DownloadWindowTest, ShowsFoldedWithTheRememberedFile)
{
    const QString hex = WriteHex("sample.Hex", SimFirmwareHex(256));
    struct Case
    {
        const char* name;
        QString hexFile;
        QString panel;  // pnlHex
        QString status; // panel 3
    };
    const Case cases[] = {
        {"no file remembered", QString(), QString(), "before"},
        {"the remembered file", hex, hex, "LastAdrs[0x0000:00F0] ErasePage:001"},
        {"a file that is gone", TempPath("gone.Hex"), QString(), "before"},
    };
    EXPECT_TRUE(frmMain->mmFileUpdate->isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appSettings.HexFile = c.hexFile;
        Window().ShowStatus(3, "before");
        Window().show();
        EXPECT_EQ(Window().windowTitle(), "Firmware Update");
        EXPECT_EQ(loaderName, QByteArray("V-QX-Loader"));
        EXPECT_EQ(Window().size(), QSize(639, 86));
        EXPECT_FALSE(Resizable());
        EXPECT_EQ(Window().pnlHex->geometry(), QRect(90, 13, 450, 21));
        EXPECT_EQ(Window().btnFile->geometry(), QRect(556, 8, 75, 50));
        EXPECT_EQ(Window().btnDownload->geometry(), QRect(7, 8, 75, 50));
        EXPECT_EQ(Window().prgBar->x(), 90);
        EXPECT_EQ(Window().prgBar->width(), 450);
        EXPECT_TRUE(Window().prgBar->isHidden());
        EXPECT_TRUE(Window().pnlRecv->isHidden());
        EXPECT_TRUE(Window().lblMsg->isHidden());
        EXPECT_EQ(Window().pnlHex->text(), c.panel);
        EXPECT_EQ(Window().StatusText(3), c.status);
        EXPECT_EQ(Window().StatusText(1), "115200bps");
        EXPECT_EQ(Window().StatusText(0), SimLink());
        EXPECT_EQ(Window().edtRstWait->text(), "500");
        EXPECT_EQ(Window().btnDownload->text(), "Download");
        EXPECT_NE(Window().btnDownload->palette().color(QPalette::ButtonText), QColor(Qt::blue));
        EXPECT_EQ(Window().btnDownload->property("Tag").toInt(), 0);
        EXPECT_EQ(Window().focusWidget(), Window().btnDownload);
        EXPECT_FALSE(Window().tmAutoStart->isActive());
        Window().hide();
    }
    // The port's state follows into panel 0 while the window is shown.
    Window().show();
    ClosePort();
    EXPECT_EQ(Window().StatusText(0), SimLink() + ":OFF");
    EXPECT_EQ(frmMain->StatusText(0), SimLink() + ":OFF");
}

TEST_F(DownloadWindowTest, StatusBarFoldsTheTerminalAndOpensTheComSettings)
{
    int comCommands = 0;
    Window().show();
    Window().comSettingsCommand = [&] { ++comCommands; };
    // A port name that fits the designed panel width puts the panel edges at 120 and 220.
    Window().ShowLinkText("COM3");
    const struct
    {
        int x;
        int height;
        bool resizable;
        int comCommands;
    } clicks[] = {
        {220, 86, false, 0}, {221, 400, true, 0}, {221, 86, false, 0}, {120, 86, false, 0},
        {119, 86, false, 1}, {0, 86, false, 2},   {600, 400, true, 2},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.x);
        ClickStatusBar(click.x);
        EXPECT_EQ(Window().height(), click.height);
        EXPECT_EQ(Resizable(), click.resizable);
        EXPECT_EQ(Window().pnlRecv->isHidden(), click.height == 86);
        EXPECT_EQ(Window().memoDownload->isHidden(), click.height == 86);
        EXPECT_EQ(comCommands, click.comCommands);
    }
    // Unfolded, the log takes the space below the command row and grows with the window.
    EXPECT_EQ(Window().memoDownload->y(), 67 + 39);
    EXPECT_EQ(Window().memoDownload->height(), 400 - 67 - 39 - 19);
    Window().resize(800, 500);
    EXPECT_EQ(Window().memoDownload->height(), 500 - 67 - 39 - 19);
    EXPECT_EQ(Window().btnFile->x(), 800 - 639 + 556);
    EXPECT_EQ(Window().edtRstWait->x(), 800 - 639 + 557);
    EXPECT_EQ(Window().StatusText(1), "115200bps");

    // A long port name widens panel 0; the rule follows the panel edges.
    Window().ShowLinkText(SimLink());
    const int foldEdge = Window().sBarPanel[2]->geometry().right() + 1;
    ASSERT_GT(foldEdge, 220);
    ClickStatusBar(foldEdge);
    EXPECT_EQ(Window().height(), 500);
    ClickStatusBar(foldEdge + 1);
    EXPECT_EQ(Window().height(), 86);
    EXPECT_EQ(comCommands, 2);
    ClickStatusBar(Window().sBarPanel[1]->geometry().right());
    EXPECT_EQ(comCommands, 3);
}

// The two click zones are marked: a glyph inside each zone's panel, and a tooltip over the zone
// that says what a click does (the fold zone's word and glyph follow the pane).
TEST_F(DownloadWindowTest, StatusBarZonesAreMarked)
{
    Window().show();
    Window().ShowLinkText("COM3");
    const auto zoneOf = [](const QLabel* glyph) { return glyph->geometry().center().x(); };
    const QRect comPanel = Window().sBarPanel[1]->geometry();
    const QRect foldPanel = Window().sBarPanel[3]->geometry();
    EXPECT_TRUE(Window().lblComZone->isVisible());
    EXPECT_TRUE(comPanel.contains(Window().lblComZone->geometry()));
    EXPECT_TRUE(foldPanel.contains(Window().lblFoldZone->geometry()));
    EXPECT_EQ(Window().lblComZone->text(), QStringLiteral("▸"));

    const struct
    {
        int x;
        const char* tip;
    } folded[] = {{0, "Click: COM port settings"},
                  {zoneOf(Window().lblComZone), "Click: COM port settings"},
                  {170, ""},
                  {zoneOf(Window().lblFoldZone), "Click: show the terminal"}};
    for (const auto& at : folded)
        EXPECT_EQ(Window().StatusBarTip(at.x), QString::fromUtf8(at.tip)) << at.x;
    EXPECT_EQ(Window().lblFoldZone->text(), QStringLiteral("▴"));

    // The tooltip event shows the zone's text.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), Window().sBar->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Window().sBar, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Click: COM port settings"));
    QToolTip::hideText();

    ClickStatusBar(zoneOf(Window().lblFoldZone));
    ASSERT_FALSE(Window().pnlRecv->isHidden());
    EXPECT_EQ(Window().StatusBarTip(zoneOf(Window().lblFoldZone)), QStringLiteral("Click: hide the terminal"));
    EXPECT_EQ(Window().lblFoldZone->text(), QStringLiteral("▾"));
    EXPECT_TRUE(Window().sBarPanel[3]->geometry().contains(Window().lblFoldZone->geometry()));
}

TEST_F(DownloadWindowTest, SendBoxKeepsItsHistoryAndEnterOnlyMovesTheFocus)
{
    Window().show();
    ClickStatusBar(Window().sBarPanel[3]->x() + 4); // the last panel folds the pane out
    ASSERT_TRUE(Window().TerminalPaneVisible());
    Window().cmbSend->setEditText("Ver");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(Window().cmbSend->lineEdit(), &enter);
    EXPECT_EQ(Window().focusWidget(), Window().btnSend);
    EXPECT_EQ(WireUpToProbe(), QList<QByteArray>{});
    EXPECT_EQ(Window().cmbSend->count(), 0);

    Window().btnSend->click();
    Window().btnSend->click();
    Window().cmbSend->setEditText("Version");
    Window().btnSend->click();
    EXPECT_EQ(WireUpToProbe(), (QList<QByteArray>{"Ver", "Ver", "Version"}));
    EXPECT_EQ(Window().cmbSend->count(), 2);
    EXPECT_EQ(Window().cmbSend->itemText(0), "Ver");
    EXPECT_EQ(Window().cmbSend->itemText(1), "Version");

    // The device's answers are logged; "Log Clear" empties the log.
    ASSERT_TRUE(WaitUntil([&] {
        Window().FlushLog();
        return Window().memoDownload->toPlainText().contains("V-QX-HV55");
    }));
    Window().btnClear->click();
    Window().FlushLog();
    EXPECT_TRUE(Window().memoDownload->toPlainText().isEmpty());
}

TEST_F(DownloadWindowTest, ChoosingAFileShowsItsPagesAndIsRemembered)
{
    const QString first = WriteHex("first.Hex", SimFirmwareHex(1024 + 16));
    Window().show();
    // With no file remembered the dialog starts in Hex beside the executable.
    QueueFileDialogInspection([&](QFileDialog& dialog) -> std::optional<QString> {
        EXPECT_EQ(dialog.nameFilters(), (QStringList{"Firmware File (*.Hex)", "All File (*)"}));
        EXPECT_EQ(dialog.selectedNameFilter(), "Firmware File (*.Hex)");
        EXPECT_EQ(dialog.defaultSuffix(), "Hex");
        EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(TempPath("Hex")).absolutePath());
        return first;
    });
    Window().btnFile->click();
    EXPECT_EQ(Window().pnlHex->text(), first);
    EXPECT_EQ(appSettings.HexFile, first);
    EXPECT_EQ(Window().StatusText(3), "LastAdrs[0x0000:0400] ErasePage:002");
    EXPECT_EQ(Window().ErasePageCount(), 2);
    EXPECT_EQ(Window().focusWidget(), Window().btnDownload);

    // Cancelling keeps the choice; the dialog offers the remembered file.
    QueueFileDialogInspection([&](QFileDialog& dialog) -> std::optional<QString> {
        EXPECT_EQ(dialog.selectedFiles().value(0), first);
        return std::nullopt;
    });
    Window().btnFile->click();
    EXPECT_EQ(Window().pnlHex->text(), first);
    EXPECT_EQ(appSettings.HexFile, first);

    // The choice reaches the settings file with the next save.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(IniFile(SettingsFilePath()).ReadString("FILE", "HexFile_", QString()), first);
}

TEST_F(DownloadWindowTest, AWholeUpdateFromTheMenuClosesTheWindow)
{
    const QByteArray hex = SimFirmwareHex(1500 * 16);
    appSettings.HexFile = WriteHex("update.Hex", hex);
    // Samples the window while the transfer runs: they can only be taken if its events run.
    std::set<int> progress;
    std::set<QString> addresses;
    QStringList whileWaiting; // lblMsg while the loader is awaited
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const int state = frmDownload->btnDownload->property("Tag").toInt();
        if (state == 1 && frmDownload->lblMsg->isVisible())
            whileWaiting << frmDownload->lblMsg->text();
        if (state != 2 || frmDownload->prgBar->isHidden())
            return;
        progress.insert(frmDownload->prgBar->value());
        addresses.insert(frmDownload->StatusText(2));
    });
    sampler.start();
    // "Reset to Wait" that is not a number reads as 500.
    const auto pressDownload = [](QDialog* window) {
        frmDownload->edtRstWait->setText("abc");
        PressDownload(window);
    };
    const QStringList boxes = RunFromMenu({pressDownload, PressYes, PressYes});
    sampler.stop();

    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], "Download|Update the firmware of V-QX-HV55");
    // "Completed" with the version the device gave after its restart.
    EXPECT_TRUE(boxes[1].startsWith("Download|Completed\nthe device runs V-QX-HV55")) << qPrintable(boxes[1]);
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(Window().result(), QDialog::Accepted);
    EXPECT_TRUE(Window().StatusText(3).startsWith("Completed: the device runs V-QX-HV55"));
    EXPECT_EQ(Window().btnDownload->text(), "Download") << "Busy ends with the update";
    EXPECT_EQ(Window().btnDownload->property("Tag").toInt(), 0);
    EXPECT_EQ(Window().Download().ResetWaitMs(), 500);
    ASSERT_FALSE(whileWaiting.isEmpty());
    EXPECT_EQ(whileWaiting.first(), "Now Erasing ...");
    EXPECT_TRUE(Window().btnFile->isEnabled());
    EXPECT_GE(progress.size(), 3u);
    EXPECT_GE(addresses.size(), 3u);

    const QList<QByteArray> wire = WireUpToProbe();
    ASSERT_GE(wire.size(), 7);
    EXPECT_EQ(wire.mid(0, 6), (QList<QByteArray>{"DNL:0011", "Ver", "Reset", "ErasePage:024",
                                                 "Download Ready ?", "AckLno:150"}));
    EXPECT_EQ(wire.mid(wire.size() - 2), (QList<QByteArray>{"Reset", "V"}));
    EXPECT_EQ(Loader().Image(), Records(hex));
    EXPECT_EQ(Loader().Acks().size(), static_cast<int>(Records(hex).size() / 150));
    for (const SimLoader::Ack& ack : Loader().Acks())
        EXPECT_TRUE(ack.waitedFor) << ack.afterLine;
    EXPECT_FALSE(Loader().InLoader());
}

// Cancel while the file goes out asks first; Yes stops without "Reset" (the device waits in its boot
// loader, and the window says so and stays open), as an error does.
TEST_F(DownloadWindowTest, ACancelDuringTheTransferAsksAndStopsWithoutReset)
{
    const QByteArray hex = SimFirmwareHex(1500 * 16);
    appSettings.HexFile = WriteHex("cancel.Hex", hex);
    const auto escape = [] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(frmDownload, &key);
    };
    const struct
    {
        const char* name;
        std::function<void()> cancel;
    } ways[] = {
        {"the Download button", [] { frmDownload->btnDownload->click(); }},
        {"Escape", escape},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(FreshDevice());
        RunWhen([this] { return Loader().HexLinesReceived() >= 40; }, way.cancel);
        const auto closeAfterResult = [](QDialog* box) {
            PressYes(box);
            RunWhen([] { return !frmDownload->Download().Busy(); }, [] { frmDownload->reject(); });
        };
        const QStringList boxes = RunFromMenu({PressDownload, PressYes, PressYes, closeAfterResult});
        ASSERT_EQ(boxes.size(), 3) << boxes.join('\n').toStdString();
        EXPECT_EQ(boxes[1], "Download|" + QString::fromUtf8(kStopTransferQuestion));
        EXPECT_TRUE(boxes[2].startsWith("Download|Cancel\nstopped by the user after line ")) << qPrintable(boxes[2]);
        EXPECT_TRUE(boxes[2].endsWith(QString::fromUtf8(kLeftInLoaderText)));
        EXPECT_EQ(Window().StatusText(3), boxes[2].mid(9).replace("\n", ": "));
        const QList<QByteArray> wire = WireUpToProbe();
        EXPECT_EQ(wire.count("Reset"), 1) << "only the one that started the loader";
        EXPECT_TRUE(Loader().InLoader());
        EXPECT_FALSE(Loader().ImageComplete());
        EXPECT_LT(Loader().HexLinesReceived(), static_cast<int>(Records(hex).size()));
    }
}

TEST_F(DownloadWindowTest, ClosingDuringTheTransferAndAnsweringNoLetsItFinish)
{
    const QByteArray hex = SimFirmwareHex(1500 * 16);
    appSettings.HexFile = WriteHex("keep.Hex", hex);
    RunWhen([this] { return Loader().HexLinesReceived() >= 40; }, [] { frmDownload->close(); });
    const auto answerNo = [](QDialog* box) { PressButton(box, QStringLiteral("btnNo")); };

    const QStringList boxes = RunFromMenu({PressDownload, PressYes, answerNo, PressYes});

    ASSERT_EQ(boxes.size(), 3) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[1].startsWith("Download|Stop the update?"));
    EXPECT_TRUE(boxes[2].startsWith("Download|Completed\n"));
    EXPECT_EQ(Loader().Image(), Records(hex));
    EXPECT_EQ(WireUpToProbe().count("Reset"), 2);
    EXPECT_FALSE(Loader().InLoader());
}

// A stop signal (the session ending) while the window is open from the menu, once the device has
// left its firmware (during the transfer, or while the loader erases): the update runs to its end;
// then the window closes, and the main window after it, once the menu handler has returned.
TEST_F(DownloadWindowTest, AStopSignalLetsTheTransferFinishThenCloses)
{
    const QByteArray hex = SimFirmwareHex(1500 * 16);
    appSettings.HexFile = WriteHex("stop.Hex", hex);
    struct Case
    {
        const char* name;
        bool loaderComes;
    };
    for (const Case& c : {Case{"during the transfer", true}, Case{"while the boot loader erases", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        frmMain->show();
        if (!c.loaderComes) {
            // The erase takes a while: the signal comes while the loader erases.
            SimLoader::Options slow = LoaderOptions();
            slow.erasePageMs = 20;
            Loader().SetOptions(slow);
        }
        ToolStopper stopper(frmMain);
        const StopSignalWatcher watcher([&stopper] { stopper.Request(); });
        ASSERT_TRUE(watcher.IsWatching());
        if (c.loaderComes) {
            RunWhen([this] { return Loader().HexLinesReceived() >= 40; }, [] { ::raise(SIGTERM); });
        } else {
            RunWhen([this] { return Sim().ReceivedLines().contains("Download Ready ?"); }, [] { ::raise(SIGTERM); });
        }

        // Every box is left to the stop: the update question is answered, nothing else.
        AnswerModals({PressDownload, PressYes}, [] { frmMain->mmFileUpdate->trigger(); });

        EXPECT_TRUE(WaitUntil([] { return !frmDownload->isVisible() && !frmMain->isVisible(); }));
        EXPECT_FALSE(rs232c.portOpen) << "the closing tool gave the port back";
        Sim().SetSilent(false);
        ASSERT_TRUE(OpenPort());
        EXPECT_EQ(Loader().Image(), Records(hex)) << "the whole file went";
        EXPECT_TRUE(Loader().ImageComplete());
        EXPECT_FALSE(Loader().InLoader());
        EXPECT_EQ(WireUpToProbe().count("Reset"), 2);
        EXPECT_EQ(Window().Download().Outcome(), DownloadOutcome::Completed);
        EXPECT_EQ(stopper.ExitStatus(), 0);
        EXPECT_FALSE(Window().Download().Busy());
    }
}

// A stop signal after the start's "Reset" when the boot loader never asks for the file: the tool
// gives the loader its time, then gives up saying where the device is, and ends with status 1
// without a second signal.
TEST_F(DownloadWindowTest, AStopSignalWithALoaderThatNeverAsksEndsTheTool)
{
    appSettings.HexFile = WriteHex("never.Hex", SimFirmwareHex(100 * 16));
    SimLoader::Options options = LoaderOptions();
    options.announce = false;
    Loader().SetOptions(options);
    ToolStopper stopper(frmMain);
    stopper.SetLoaderDeadlineMs(300);
    const StopSignalWatcher watcher([&stopper] { stopper.Request(); });
    ASSERT_TRUE(watcher.IsWatching());
    RunWhen([] { return frmDownload->Download().AwaitingLoader(); }, [] { ::raise(SIGTERM); });

    AnswerModals({PressDownload, PressYes}, [] { frmMain->mmFileUpdate->trigger(); });

    EXPECT_TRUE(WaitUntil([] { return !frmDownload->isVisible() && !frmMain->isVisible(); }));
    EXPECT_EQ(Window().Download().Outcome(), DownloadOutcome::Failed);
    EXPECT_EQ(Window().Download().Failure().kind, DownloadFailure::Kind::NeverAsked);
    EXPECT_TRUE(Window().StatusText(3).contains("never asked for the file")) << qPrintable(Window().StatusText(3));
    EXPECT_EQ(stopper.ExitStatus(), 1);
    EXPECT_FALSE(rs232c.portOpen) << "the closing tool gave the port back";
    EXPECT_TRUE(Loader().InLoader());
    EXPECT_TRUE(Loader().Image().isEmpty());
    EXPECT_EQ(Sim().ReceivedLines().count("Reset"), 1) << "no Reset onto an empty image";
}

TEST_F(DownloadWindowTest, TheLogKeepsTheMainLogsLimit)
{
    AnswerModals({[this](QDialog*) {
                     QByteArray flood;
                     for (int i = 0; i < kRecvLogLineLimit + 500; ++i)
                         flood += "loader says " + QByteArray::number(i) + "\r\n";
                     Sim().SendRaw(flood);
                     EXPECT_TRUE(WaitUntil([] {
                         frmDownload->FlushLog();
                         return frmDownload->memoDownload->toPlainText().contains(
                             QStringLiteral("loader says %1").arg(kRecvLogLineLimit + 499));
                     }));
                     frmDownload->FlushLog();
                     // The newest lines stay, the oldest went.
                     QTextDocument* log = frmDownload->memoDownload->document();
                     EXPECT_EQ(log->blockCount(), kRecvLogLineLimit);
                     EXPECT_TRUE(log->firstBlock().text().endsWith(QStringLiteral("loader says 500")))
                         << qPrintable(log->firstBlock().text());
                     EXPECT_TRUE(log->lastBlock().text().endsWith(
                         QStringLiteral("loader says %1").arg(kRecvLogLineLimit + 499)));
                     frmDownload->reject();
                 }},
                 [] { frmMain->mmFileUpdate->trigger(); });
}

TEST_F(DownloadWindowTest, AnErrorFromTheLoaderKeepsTheWindowOpen)
{
    SimLoader::Options options = LoaderOptions();
    options.errorAtLine = 40;
    Loader().SetOptions(options);
    appSettings.HexFile = WriteHex("error.Hex", SimFirmwareHex(600 * 16));
    bool stayedOpen = false;
    const QStringList boxes = RunFromMenu({PressDownload, PressYes, [&](QDialog* box) {
                                               PressYes(box);
                                               // The window stays once the update has ended; the user closes
                                               // it.
                                               RunWhen([] { return !frmDownload->Download().Busy(); },
                                                       [&] {
                                                           stayedOpen = frmDownload->isVisible();
                                                           frmDownload->reject();
                                                       });
                                           }});
    EXPECT_TRUE(stayedOpen);
    // The box and the status bar say why, where the device is and what recovers it.
    EXPECT_TRUE(boxes.value(1).startsWith("Download|Failure\nthe boot loader reported an error after line "));
    EXPECT_TRUE(boxes.value(1).endsWith(QString::fromUtf8(kLeftInLoaderText)));
    EXPECT_EQ(Window().result(), QDialog::Rejected);
    EXPECT_EQ(Window().StatusText(3), boxes.value(1).mid(9).replace("\n", ": "));
    Window().FlushLog();
    EXPECT_TRUE(Window().memoDownload->toPlainText().contains("error"))
        << qPrintable(Window().memoDownload->toPlainText());
    const QList<QByteArray> wire = WireUpToProbe();
    EXPECT_EQ(wire.count("Reset"), 1) << "only the one that started the loader";
    EXPECT_TRUE(Loader().InLoader());
}

// Through the window's buttons: every update the boot loader did not take whole, or after which the
// device did not come back as the model, ends in "Failure" saying why and where the device is; the
// window stays open, and the loader's image and mode afterwards are what the box says.
TEST_F(DownloadWindowTest, EachFailedEndSaysWhyAndTheLoaderHoldsWhatItSays)
{
    struct Case
    {
        const char* name;
        int dataRecords;
        std::function<void(SimLoader::Options&, int lines)> fault;
        bool inLoader, imageComplete;
        const char* why; // part of the box's text
    };
    const Case cases[] = {
        {"error on line 5 of a short file", 40, [](SimLoader::Options& o, int) { o.errorAtLine = 5; }, true, false,
         "Hex record error at line 5"},
        {"error after the last 150-line acknowledgement", 400,
         [](SimLoader::Options& o, int lines) { o.errorAtLine = lines - 2; }, true, false, "Hex record error at line 400"},
        {"error on the end record", 400, [](SimLoader::Options& o, int lines) { o.errorAtLine = lines; }, true, false,
         "after the end record"},
        {"announcement during the transfer", 400, [](SimLoader::Options& o, int) { o.announceAtLine = 200; }, true,
         false, "the boot loader restarted during the transfer"},
        {"no answer to V after Reset", 40, [](SimLoader::Options& o, int) { o.silentAfterReset = true; }, false, true,
         "nothing answered \"V\""},
        {"the loader still answers after Reset", 40, [](SimLoader::Options& o, int) { o.stayOnReset = true; }, true,
         true, "its boot loader still answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreshDevice());
        const QByteArray hex = SimFirmwareHex(c.dataRecords * 16);
        const int lines = static_cast<int>(LinesToSend(CutHexLines(hex)).size());
        SimLoader::Options options = LoaderOptions();
        c.fault(options, lines);
        Loader().SetOptions(options);
        appSettings.HexFile = WriteHex("fault.Hex", hex);
        bool stayedOpen = false;
        const QStringList boxes = RunFromMenu({PressDownload, PressYes, [&](QDialog* box) {
                                                   PressYes(box);
                                                   RunWhen([] { return !frmDownload->Download().Busy(); },
                                                           [&] {
                                                               stayedOpen = frmDownload->isVisible();
                                                               frmDownload->reject();
                                                           });
                                               }});
        ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
        EXPECT_TRUE(boxes[1].startsWith("Download|Failure\n")) << qPrintable(boxes[1]);
        EXPECT_TRUE(boxes[1].contains(QLatin1String(c.why))) << qPrintable(boxes[1]);
        EXPECT_TRUE(boxes[1].contains("update recovers it")) << qPrintable(boxes[1]);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(Window().Download().Outcome(), DownloadOutcome::Failed);
        EXPECT_EQ(Window().StatusText(3), boxes[1].mid(9).replace("\n", ": "));
        ClosePort();
        Sim().ClearReceived();
        EXPECT_EQ(Loader().InLoader(), c.inLoader);
        EXPECT_EQ(Loader().ImageComplete(), c.imageComplete);
    }
}

TEST_F(DownloadWindowTest, AnEraseErrorEndsWithFailureAndDownloadAgainCompletes)
{
    SimLoader::Options options = LoaderOptions();
    options.eraseError = true;
    Loader().SetOptions(options);
    const QByteArray hex = SimFirmwareHex(300 * 16);
    appSettings.HexFile = WriteHex("erase.Hex", hex);
    // The window as the failed update leaves it; then the user, the fault gone, presses Download again.
    struct
    {
        bool shown = false, erasing = true, portFree = false;
        QString status, caption;
        int state = -1;
    } after;
    const auto failed = [&](QDialog* box) {
        PressYes(box);
        RunWhen(
            [] {
                return !frmDownload->Download().Busy() && frmDownload->btnDownload->property("Tag").toInt() == 0 &&
                       !frmMsgBox->isVisible() && PortHolder().isEmpty();
            },
            [&] {
                after.shown = frmDownload->isVisible();
                after.erasing = frmDownload->lblMsg->isVisible();
                after.status = frmDownload->StatusText(3);
                after.state = frmDownload->btnDownload->property("Tag").toInt();
                after.portFree = PortHolder().isEmpty();
                Loader().SetOptions(LoaderOptions());
                frmDownload->btnDownload->click();
            });
    };
    const QStringList boxes = RunFromMenu({PressDownload, PressYes, failed, PressYes, PressYes});

    const QString question = "Download|Update the firmware of V-QX-HV55";
    ASSERT_EQ(boxes.size(), 4);
    EXPECT_EQ(boxes[0], question);
    EXPECT_EQ(boxes[1], "Download|Failure\nthe boot loader reported an error after it was asked to erase, before any "
                        "line was sent: \"Flash erase error\"; " +
                            QString::fromUtf8(kLeftInLoaderText));
    EXPECT_EQ(boxes[2], question);
    EXPECT_TRUE(boxes[3].startsWith("Download|Completed\nthe device runs V-QX-HV55"));
    EXPECT_TRUE(after.shown) << "a failed update leaves the window open";
    EXPECT_FALSE(after.erasing) << "\"Now Erasing ...\" is taken down";
    EXPECT_EQ(after.status, boxes[1].mid(9).replace("\n", ": "));
    EXPECT_EQ(after.state, 0);
    EXPECT_TRUE(after.portFree);
    EXPECT_FALSE(Window().isVisible()) << "the completed update closed the window";

    const QByteArray erase = "ErasePage:" + QByteArray::number(CountErasePagesIn(hex).pages).rightJustified(3, '0');
    const QList<QByteArray> wire = WireUpToProbe();
    // No "Reset" after the error; the second update goes on with the loader that is there.
    const QList<QByteArray> expected = QList<QByteArray>{"DNL:0011", "Ver", "Reset", erase, "Download Ready ?",
                                                         "DNL:0011", "Ver", erase, "Download Ready ?",
                                                         "AckLno:150"} +
                                       Records(hex) + QList<QByteArray>{"Reset", "V"};
    EXPECT_EQ(wire.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_EQ(Loader().Image(), Records(hex));
    EXPECT_TRUE(Loader().ImageComplete());
    EXPECT_FALSE(Loader().InLoader());
}

TEST_F(DownloadWindowTest, RendersItsScreens)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR not set";
    appSettings.HexFile = WriteHex("screen.Hex", SimFirmwareHex(4096));
    Window().show();
    QDir().mkpath(folder);
    EXPECT_TRUE(Window().grab().save(folder + "/firmware-window.png"));
    ClickStatusBar(Window().sBarPanel[3]->x() + 4); // the last panel folds the pane out
    Window().AppendLog("V-QX-Loader Ver.1.00");
    Window().AppendLog("Erase Page No.001");
    Window().AppendLog("Please send [.hex] file");
    Window().FlushLog();
    EXPECT_TRUE(Window().grab().save(folder + "/firmware-window-terminal.png"));
}
