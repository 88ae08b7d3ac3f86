// Failed writes of the files the tool writes, from the windows where the user saves them, in a
// read-only folder and on a full disk: every file already there comes through byte for byte, no
// temporary file is left behind, and the tool says what failed.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>

#include "base/AtomicFile.h"
#include "base/Cp932.h"
#include "device/DeviceOperation.h"
#include "gui/R_MsgBox.h"
#include "gui/GuiFileDialog.h"
#include "editor/LayoutFile.h"
#include "gui/R_Main.h"
#include "editor/TableFile.h"
#include "gui/GuiLogMenu.h"
#include "base/IniFile.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "link/RecvThread.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "gui/R_Setup.h"
#include "sim/SimDevice.h"
#include "sim/SimSetup.h"
#include "support/GridCells.h"
#include "support/FailingFolder.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr char kRemote[] = "1A2B-3C4D";
// The list file of the simulated device (its own ID 5A3C-0E71).
constexpr char kListFile[] = "V-QX-HV555A3C-0E71.Txt";
constexpr char kTableFile[] = "Dat/keep.Csv";
constexpr char kLayoutFile[] = "Dat/keep.VQX";
constexpr char kLogFile[] = "session.log";

// Every file under a folder with its bytes, by path relative to the folder.
using FolderContent = QMap<QString, QByteArray>;

FolderContent ContentOf(const QString& folder)
{
    FolderContent content;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        content.insert(root.relativeFilePath(path),
                       file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
    }
    return content;
}

// One line per file: its name, its size and its first bytes, for failure messages.
std::string Describe(const FolderContent& content)
{
    std::string text;
    for (auto it = content.cbegin(); it != content.cend(); ++it)
        text += "\n  " + it.key().toStdString() + " (" + std::to_string(it.value().size()) +
                " bytes): " + it.value().left(24).toPercentEncoding(" []=:,-/").toStdString();
    return text;
}

// Answers the boxes that show up while it lives: the platform's message boxes (the file errors)
// are dismissed, the tool's own message box is answered OK or Yes. Both are recorded as
// "caption|text".
class BoxAnswerer
{
  public:
    BoxAnswerer()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerVisibleBox(); });
        timer_.start();
    }

    QStringList Shown() const { return shown_; }

  private:
    void AnswerVisibleBox()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown_ << box->windowTitle() + u'|' + box->text();
            box->reject();
        } else if (modal && modal == frmMsgBox && frmMsgBox->btnYes->isVisible() && !InsideHandOver()) {
            shown_ << frmMsgBox->windowTitle() + u'|' + frmMsgBox->lblMsg->text();
            frmMsgBox->btnYes->click();
        }
    }

    QTimer timer_;
    QStringList shown_;
};

class NoDataLostTest;

// One place where the user saves a file, and how the tool reports that the write failed.
struct SavePlace
{
    const char* name;
    std::function<void(NoDataLostTest&)> save;
    // The boxes shown, in order, as patterns of "caption|text"; what status bar panel 1 of the main window
    // then reads (no value: not checked, as the panel shows the file path either way).
    std::function<QStringList(NoDataLostTest&)> boxes;
    std::function<std::optional<QString>(NoDataLostTest&)> status;
    // Further state the failed write must leave as it was.
    std::function<void(NoDataLostTest&)> checkAfter;
};

void PrintTo(const SavePlace& place, std::ostream* out)
{
    *out << place.name;
}

// The program folder on a folder whose writes can be made to fail, holding a settings file, a
// table file with its layout file (read at start) and the list file of the simulated device, each
// different from what the tool would write now. The simulated device has one paired remote.
class NoDataLostTest : public ToolWindowsFixture,
                       public ::testing::WithParamInterface<std::tuple<SavePlace, WriteFailure>>
{
  public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        ASSERT_FALSE(folder_.Path().isEmpty());
        setup_ = std::make_unique<SimSetup>();
        setup_->Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        setup_->SetSlot(0, SimSetup::Slot{kRemote, 26, true});
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice(folder_.Path()));
        // A read-only folder may be entered as another user, who must still reach the device.
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(SimLink()).absolutePath()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(SimLink()).canonicalFilePath()).constData(), 0666), 0);
        WritePreviousFiles();
    }

    void TearDown() override
    {
        folder_.Disarm();
        ToolWindowsFixture::TearDown();
    }

    TfrmMain& Main() { return *frmMain; }
    QString InFolder(const QString& name) const { return folder_.FilePath(name); }

    // Creates the windows as the program does and waits until the start-up search has opened the
    // port and the device's answer to the greeting has come in.
    void CreateWindows()
    {
        CreateToolWindows(QLatin1String(kHv55Title));
        frmMain->show();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(WaitUntil([this] {
            Main().FlushRecvLog();
            return Main().memoRecv->toPlainText().contains(QString::fromLatin1(deviceName));
        }));
        ASSERT_EQ(appSettings.CsvFile, InFolder(kTableFile)) << "the table file was read at start";
    }

    FailingFolder& Folder() { return folder_; }

  private:
    void WritePreviousFiles()
    {
        // No SndPath_ key: the next save would add it.
        IniFile ini(SettingsFilePath());
        ini.WriteString("COMPORT", "PortName", SimLink());
        ini.WriteString("FILE", "CsvFile_", InFolder(kTableFile));
        ini.WriteInteger("REM", "RemKey__", 27);
        ASSERT_TRUE(ini.UpdateFile());

        // Text after the last entry and the last key: read past, never written.
        auto table = std::make_unique<TransmitTableData>();
        for (TransmitCells& cells : table->cells)
            cells.Carry = QStringLiteral("-");
        table->cells[0] = {QStringLiteral("テレビ 電源"), QStringLiteral("ok"), QStringLiteral("A"),
                           QStringLiteral("3")};
        table->records[0].Twc = 38;
        ASSERT_TRUE(
            WriteFileAtomically(InFolder(kTableFile), FormatTableFile(*table) + "the old table file\r\n"));
        KeyTableData keys;
        keys.remKey = 27;
        keys.cells[0][0] = QStringLiteral("001(F03:W01)");
        ASSERT_TRUE(
            WriteFileAtomically(InFolder(kLayoutFile), FormatLayoutFile(keys) + "the old layout file\r\n"));

        ASSERT_TRUE(WriteFileAtomically(InFolder(kLogFile), "an earlier session\n"));

        // A comment on a row without a remote: the next save would drop it.
        ASSERT_TRUE(WriteFileAtomically(
            InFolder(kListFile), ToCp932(QStringLiteral("[001],MEM:居間\r\n[002]\r\n[003],MEM:gone\r\n"))));
    }

    FailingFolder folder_;
    SimDevice device_;
    std::unique_ptr<SimSetup> setup_;
};

QString Exactly(const QString& text)
{
    return QRegularExpression::escape(text);
}

QString FileError(const char* name)
{
    return Exactly(QStringLiteral("File Error|Can't Save ! ... ") + QString::fromUtf8(name));
}

QString Confirmation(const char* text)
{
    return Exactly(QString::fromUtf8(kConfirmCaption) + u'|' + QString::fromUtf8(text));
}

// Whether each box shown matches its pattern, in order.
bool BoxesMatch(const QStringList& shown, const QStringList& patterns)
{
    if (shown.size() != patterns.size())
        return false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(patterns[i]),
                                         QRegularExpression::DotMatchesEverythingOption);
        if (!pattern.match(shown[i]).hasMatch())
            return false;
    }
    return true;
}

const SavePlace kSavePlaces[] = {
    {
        "SettingsAtClose",
        [](NoDataLostTest& t) { t.Main().close(); },
        [](NoDataLostTest&) { return QStringList{}; },
        [](NoDataLostTest&) { return std::optional<QString>("NG ... " + SettingsFilePath()); },
        [](NoDataLostTest& t) {
            EXPECT_FALSE(t.Main().isVisible());
            EXPECT_FALSE(rs232c.portOpen) << "closing goes on after the failed save";
        },
    },
    {
        "SettingsAfterComDialog",
        [](NoDataLostTest& t) {
            // Cancelled once the dialog's own port search has ended.
            RunWhen([] { return frmCom && frmCom->isVisible() && frmCom->tag == 1 && !SearchPortRunning(); },
                    [] { frmCom->btnEsc->click(); });
            t.Main().mmFileComClick();
        },
        [](NoDataLostTest&) { return QStringList{}; },
        [](NoDataLostTest&) { return std::optional<QString>("NG ... " + SettingsFilePath()); },
        [](NoDataLostTest& t) { EXPECT_TRUE(t.Main().isVisible()); },
    },
    {
        "LayoutAndTableBySave",
        [](NoDataLostTest& t) {
            t.Main().document->SetKeyCell(2, 1, QStringLiteral("012(F01:W15)"));
            t.Main().document->SetEdited(true);
            QueueFileDialogAnswer(t.InFolder(kLayoutFile));
            t.Main().mmFileSaveClick();
        },
        [](NoDataLostTest&) {
            // The table file is written first, then the layout file that names it.
            return QStringList{FileError("keep.Csv"), FileError("keep.VQX")};
        },
        [](NoDataLostTest&) { return std::nullopt; },
        [](NoDataLostTest& t) {
            EXPECT_TRUE(t.Main().document->Edited()) << "edits that did not reach the disk still count as unsaved";
            EXPECT_EQ(t.Main().document->KeyCell(2, 1), QStringLiteral("012(F01:W15)"));
            EXPECT_EQ(appSettings.CsvFile, t.InFolder(kTableFile));
        },
    },
    {
        "LayoutAfterRegister",
        [](NoDataLostTest& t) {
            t.Main().document->SetKeyCell(2, 1, QStringLiteral("012(F01:W15)"));
            t.Main().btnTableWrite->click();
        },
        [](NoDataLostTest&) {
            return QStringList{Confirmation(kRegisterQuestion), FileError("keep.VQX"),
                               Confirmation(kRegisterDone)};
        },
        [](NoDataLostTest&) { return std::nullopt; },
        [](NoDataLostTest& t) { EXPECT_EQ(t.Main().document->KeyCell(2, 1), QStringLiteral("012(F01:W15)")); },
    },
    {
        "LogBySaveLog",
        [](NoDataLostTest& t) {
            QueueFileDialogAnswer(t.InFolder(kLogFile));
            GuiLogMenu::Of(t.Main().memoRecv)->ppSaveLog->trigger();
        },
        [](NoDataLostTest& t) {
            return QStringList{Exactly("File Error|Can't save the log to " + t.InFolder(kLogFile) + ": ") +
                               ".+" + Exactly("\nThe file on disk is as it was.")};
        },
        [](NoDataLostTest&) { return std::nullopt; },
        [](NoDataLostTest& t) {
            EXPECT_TRUE(t.Main().memoRecv->toPlainText().contains(QString::fromLatin1(deviceName)));
        },
    },
    {
        "ListFileAtSetupClose",
        [](NoDataLostTest& t) {
            // Closed once the device has reported its ID and its paired remote.
            RunWhen(
                [] {
                    return frmSetup && frmSetup->isVisible() &&
                           QApplication::activeModalWidget() == frmSetup &&
                           frmSetup->Cell(TfrmSetup::kColDeviceId, 1) == QLatin1String(kRemote) &&
                           !InsideHandOver();
                },
                [] { frmSetup->btnCloseRF->click(); });
            t.Main().mmSetupClick();
        },
        [](NoDataLostTest&) { return QStringList{FileError(kListFile)}; },
        [](NoDataLostTest&) { return std::nullopt; },
        [](NoDataLostTest&) {
            EXPECT_EQ(frmSetup->Cell(TfrmSetup::kColComments, 1), QStringLiteral("居間"));
            EXPECT_FALSE(frmSetup->isVisible());
        },
    },
};

TEST_P(NoDataLostTest, PreviousFileStaysAndTheFailureIsShown)
{
    const auto& [place, failure] = GetParam();
    if (!Folder().Arm(failure))
        GTEST_SKIP() << "cannot make a " << WriteFailureName(failure)
                     << " here: " << qPrintable(Folder().Problem());
    Folder().Disarm();
    SCOPED_TRACE(qPrintable(Folder().Method()));

    CreateWindows();
    if (HasFatalFailure())
        return;
    const FolderContent before = ContentOf(Folder().Path());
    QStringList shown;
    {
        BoxAnswerer answerer;
        ASSERT_TRUE(Folder().Arm(failure)) << qPrintable(Folder().Problem());
        place.save(*this);
        shown = answerer.Shown();
        Folder().Disarm();
    }

    const FolderContent after = ContentOf(Folder().Path());
    EXPECT_TRUE(after == before) << "every file as it was, and no file more; before:" << Describe(before)
                                 << "\nafter:" << Describe(after);
    const QStringList expected = place.boxes(*this);
    EXPECT_TRUE(BoxesMatch(shown, expected)) << "shown:\n"
                                             << shown.join(u'\n').toStdString() << "\nexpected:\n"
                                             << expected.join(u'\n').toStdString();
    if (const std::optional<QString> status = place.status(*this)) {
        EXPECT_EQ(Main().StatusText(1).toStdString(), status->toStdString());
    }
    place.checkAfter(*this);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<SavePlace, WriteFailure>>& info)
{
    const auto& [place, failure] = info.param;
    return std::string(place.name) +
           (failure == WriteFailure::ReadOnlyFolder ? "_ReadOnlyFolder" : "_FullDisk");
}

INSTANTIATE_TEST_SUITE_P(EveryFile, NoDataLostTest,
                         ::testing::Combine(::testing::ValuesIn(kSavePlaces),
                                            ::testing::Values(WriteFailure::ReadOnlyFolder,
                                                              WriteFailure::FullDisk)),
                         CaseName);

} // namespace
