// Screens of every window, taken from a run against the simulated device in the offscreen platform
// and saved as PNG files into $VQX_SCREENS_DIR (scripts/screens runs them); skipped when it is not
// set. Each window is reached the way a user reaches it: from the menu, a button or a right click.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "base/AtomicFile.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/GuiFileDialog.h"
#include "editor/LayoutFile.h"
#include "gui/R_Main.h"
#include "editor/TableFile.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "base/IniFile.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "link/RecvThread.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "gui/R_Setup.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "sim/SimSetup.h"
#include "support/GridCells.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr char kRemoteA[] = "1A2B-3C4D";
constexpr char kRemoteB[] = "5E6F-7081";

// A table as a user keeps it: a few learned entries with Japanese comments, keys with steps.
QByteArray SampleTableFile()
{
    auto table = std::make_unique<TransmitTableData>();
    const struct
    {
        const char* carry;
        const char* frames;
        const char* comments;
        const char* result;
    } entries[] = {
        {"A", "3", "テレビ 電源", "OK"},   {"A", "3", "テレビ 音量＋", "OK"},
        {"A", "3", "テレビ 音量－", "OK"}, {"B", "2", "エアコン 運転 ①", "OK"},
        {"B", "2", "エアコン 停止", "OK"}, {"C", "5", "照明 全灯", "OK"},
        {"C", "5", "照明 消灯", "OK"},
    };
    for (size_t i = 0; i < std::size(entries); ++i) {
        table->cells[i] = {QString::fromUtf8(entries[i].comments), QString::fromUtf8(entries[i].result),
                           QString::fromUtf8(entries[i].carry), QString::fromUtf8(entries[i].frames)};
        TransmitEntry& record = table->records[i];
        record.Twc = 38;
        record.Twb = 4;
        record.Twr = 2;
        record.TwpFirst[0] = 560;
        record.TwpSecond[0] = 1690;
        record.Twd[0] = static_cast<uint8_t>(i + 1);
    }
    for (TransmitCells& cells : table->cells) {
        if (cells.Carry.isEmpty())
            cells.Carry = QStringLiteral("-");
    }
    return FormatTableFile(*table);
}

QByteArray SampleLayoutFile()
{
    KeyTableData keys;
    keys.remKey = 27;
    keys.cells[0][0] = QStringLiteral("001(F03:W01)");
    keys.cells[1][0] = QStringLiteral("002(F01:W02)");
    keys.cells[1][1] = QStringLiteral("002(F01:W02)");
    keys.cells[2][0] = QStringLiteral("003(F01:W02)");
    keys.cells[3][0] = QStringLiteral("004(F02:W10)");
    keys.cells[3][1] = QStringLiteral("006(F05:W05)");
    keys.cells[4][0] = QStringLiteral("005(F02:W01)");
    keys.cells[4][1] = QStringLiteral("007(F05:W01)");
    return FormatLayoutFile(keys);
}

void ClickDownloadStatusBar(int x)
{
    const QPointF at(x, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, frmDownload->sBar->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frmDownload->sBar, &release);
}

// The six windows over a temporary program folder holding a table file and its layout file, with
// the simulated device (its remote setup side and its boot loader included) on the port the
// settings file names.
class Screens : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        folder_ = qEnvironmentVariable("VQX_SCREENS_DIR");
        if (folder_.isEmpty())
            GTEST_SKIP() << "VQX_SCREENS_DIR is not set";
        ASSERT_TRUE(QDir().mkpath(folder_));
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        setup_ = std::make_unique<SimSetup>();
        setup_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        SimLoader::Options loaderOptions;
        loaderOptions.restartMs = 20;
        loaderOptions.erasePageMs = 1;
        // Slow enough acknowledgements that the transfer can be caught halfway.
        loaderOptions.ackDelayMs = 40;
        loader_ = std::make_unique<SimLoader>(loaderOptions);
        loader_->Attach(Sim(), [this](const QByteArray& line) { return setup_->Answer(line); });

        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
        QDir().mkpath(TempPath("Hex"));
        ASSERT_TRUE(WriteFileAtomically(TempPath("Dat/living-room.Csv"), SampleTableFile()));
        ASSERT_TRUE(WriteFileAtomically(TempPath("Dat/living-room.VQX"), SampleLayoutFile()));
        ASSERT_TRUE(RememberSetting("FILE", "CsvFile_", TempPath("Dat/living-room.Csv")));
        CreateWindows();
    }

    // The six windows as the program creates them; the main window shown, the device found and
    // greeted, its answer logged.
    void CreateWindows()
    {
        CreateToolWindows(QLatin1String(kHv55Title));
        frmSetup = new TfrmSetup(frmMain);
        frmPopupMenu = new TfrmPopupMenu(frmMain);
        frmMain->show();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(WaitUntil([] { return MainLog().contains(QString::fromLatin1(deviceName)); }));
    }

    static QString MainLog()
    {
        frmMain->FlushRecvLog();
        return frmMain->memoRecv->toPlainText();
    }

    // Saves what widget shows as name.png.
    void Save(QWidget* widget, const QString& name)
    {
        const QString path = QDir(folder_).filePath(name + QStringLiteral(".png"));
        EXPECT_TRUE(widget->grab().save(path)) << qPrintable(path);
    }

    // Opens remote setup from the menu and runs body once the device's status and both of its
    // remotes are shown; the window is closed afterwards.
    bool InSetupMode(const std::function<void()>& body)
    {
        return InRemoteSetup(
            [] { return frmSetup->Cell(TfrmSetup::kColDeviceId, 2) == QLatin1String(kRemoteB); }, body);
    }

    SimSetup& Device() { return *setup_; }

  private:
    QString folder_;
    SimDevice device_;
    std::unique_ptr<SimSetup> setup_;
    std::unique_ptr<SimLoader> loader_;
};

} // namespace

TEST_F(Screens, MainWindowWithATable)
{
    TfrmMain& main = *frmMain;
    SetGridCell(main.sGridRdat, 3, 2);
    main.document->SelectEntry(4);
    ASSERT_EQ(main.document->KeyCell(2, 4), QStringLiteral("006(F05:W05)")) << "the layout file was read at start";
    Save(&main, QStringLiteral("01-main-window"));
}

TEST_F(Screens, ComDialog)
{
    bool shown = false;
    RunWhen([] { return frmCom->isVisible() && frmCom->tag == 1 && !SearchPortRunning(); },
            [&] {
                shown = true;
                Save(frmCom, QStringLiteral("02-com-dialog"));
                frmCom->btnEsc->click();
            });
    frmMain->mmFileComClick();
    EXPECT_TRUE(shown);
}

TEST_F(Screens, MessageBoxesOfARegisterAndAFileError)
{
    // A question (Yes, No) and a report (OK), from a register.
    const int answered = AnswerModals({OutsideHandOver([&](QDialog* box) {
                                           Save(box, QStringLiteral("03-msgbox-question"));
                                           PressButton(box, QStringLiteral("btnYes"));
                                       }),
                                       OutsideHandOver([&](QDialog* box) {
                                           Save(box, QStringLiteral("04-msgbox-report"));
                                           PressButton(box, QStringLiteral("btnYes"));
                                       })},
                                      [] { frmMain->btnTableWrite->click(); });
    EXPECT_EQ(answered, 2);

    // The platform's box for a file that cannot be written: a folder stands in the layout file's way.
    ASSERT_TRUE(QDir().mkpath(TempPath("Dat/blocked.VQX")));
    QueueFileDialogAnswer(TempPath("Dat/blocked.VQX"));
    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("File Error"));
            Save(box, QStringLiteral("05-msgbox-file-error"));
            box->reject();
        },
        [] { frmMain->mmFileSaveClick(); }));
}

TEST_F(Screens, RemoteSetupPopupPanelAndWaitingNotice)
{
    Device().SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    Device().SetSlot(1, SimSetup::Slot{kRemoteB, 26, false});
    EXPECT_TRUE(InSetupMode([&] {
        TfrmSetup& setup = *frmSetup;
        setup.SetCell(TfrmSetup::kColComments, 1, QStringLiteral("居間のリモコン"));
        setup.SetCell(TfrmSetup::kColComments, 2, QStringLiteral("寝室 (休止中)"));
        setup.SelectCell(TfrmSetup::kColDeviceId, 1);
        Save(&setup, QStringLiteral("06-remote-setup"));

        // The pop-up action panel from a right click on the row of a paired remote.
        EXPECT_TRUE(AnswerNextModal(OutsideHandOver([&](QDialog* panel) {
                                        Save(panel, QStringLiteral("07-popup-panel"));
                                        frmPopupMenu->btnClose->click();
                                    }),
                                    [&] { RightClick(setup.sGrid->viewport()); }));

        // The waiting notice of pairing (no button), then the same box once a remote is saved.
        EXPECT_TRUE(AnswerNextModal(OutsideHandOver([&](QDialog* box) {
                                        Save(box, QStringLiteral("08-msgbox-waiting"));
                                        EXPECT_TRUE(WaitUntil(
                                            [&] { return Sim().ReceivedLines().contains("Setup:RFDEV"); }));
                                        Device().PressRemoteKey("9ABC-DEF0");
                                        EXPECT_TRUE(WaitUntil([] { return frmMsgBox->btnYes->isVisible(); }));
                                        Save(box, QStringLiteral("09-msgbox-waiting-saved"));
                                        PressButton(box, QStringLiteral("btnYes"));
                                    }),
                                    [&] { setup.btnPairing->click(); }));
    }));
}

TEST_F(Screens, FirmwareWindowFoldedUnfoldedAndMidTransfer)
{
    const QString hex = TempPath("Hex/firmware.Hex");
    ASSERT_TRUE(WriteFileAtomically(hex, SimFirmwareHex(1200 * 16)));
    appSettings.HexFile = hex;

    // Caught once the transfer is well under way, from inside the window's own waits.
    bool midTransfer = false;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const QProgressBar* bar = frmDownload->prgBar;
        if (midTransfer || frmDownload->btnDownload->property("Tag").toInt() != 2 || bar->isHidden() ||
            bar->value() < bar->maximum() / 3)
            return;
        midTransfer = true;
        Save(frmDownload, QStringLiteral("12-firmware-transfer"));
    });

    const auto showWindow = [&](QDialog* window) {
        Save(window, QStringLiteral("10-firmware-folded"));
        // The last status panel folds the terminal pane out; the device's answer to a typed command shows.
        ClickDownloadStatusBar(frmDownload->sBarPanel[3]->x() + 4);
        frmDownload->cmbSend->setEditText(QStringLiteral("Ver"));
        frmDownload->btnSend->click();
        EXPECT_TRUE(WaitUntil([] {
            frmDownload->FlushLog();
            return frmDownload->memoDownload->toPlainText().contains(QString::fromLatin1(deviceName));
        }));
        Save(window, QStringLiteral("11-firmware-unfolded"));
        sampler.start();
        QTimer::singleShot(0, frmDownload, [] { frmDownload->btnDownload->click(); });
    };
    const auto pressYes = [](QDialog* box) { PressButton(box, QStringLiteral("btnYes")); };
    QStringList boxes;
    const auto recordAndPressYes = [&](QDialog* box) {
        boxes << frmMsgBox->windowTitle() + u'|' + frmMsgBox->lblMsg->text();
        pressYes(box);
    };
    // With the terminal pane out, the window stays once the update has ended; the user closes it.
    const auto closeAfterReport = [&](QDialog* box) {
        recordAndPressYes(box);
        RunWhen([] { return !frmDownload->Download().Busy(); }, [] { frmDownload->reject(); });
    };
    AnswerModals({showWindow, recordAndPressYes, closeAfterReport}, [] { frmMain->mmFileUpdate->trigger(); });
    sampler.stop();
    EXPECT_TRUE(midTransfer) << boxes.join(u'/').toStdString();
    // "Completed" with the version the device gave after "Reset".
    EXPECT_TRUE(boxes.value(1).startsWith(QStringLiteral("Download|Completed")) &&
                boxes.value(1).contains(QStringLiteral("the device runs V-QX-HV55")))
        << boxes.join(u'/').toStdString();
}
