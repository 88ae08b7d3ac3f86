// The main window's files in the offscreen platform: failed reads that change nothing, the
// question before Open discards edits, layout files beside their table files in any letter case,
// the dialogs' filters, failed writes that keep the old files, and cells of megabytes.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>

#include "gui/R_MsgBox.h"
#include "gui/GuiFileDialog.h"
#include "editor/LayoutFile.h"
#include "gui/R_Main.h"
#include "editor/TableFile.h"
#include "gui/R_Download.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "config/Settings.h"
#include "support/GridCells.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

// A fresh main window over a temporary program folder, offline.
class MainFilesTest : public ToolWindowsFixture
{
  protected:
    // No window is made here. A test first puts its files and settings in place and then calls
    // CreateWindows, because the window loads the remembered table as it starts.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        StayOffline();
    }

    void CreateWindows()
    {
        CreateToolWindows(QStringLiteral("VESKAL V-QX-HV55 Tool"));
        frmMain->show();
        // The second pass delivers events that handlers of the first pass may have posted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    TfrmMain& Main() { return *frmMain; }

    // Must run before CreateWindows to have an effect on the start. The ASSERT leaves only this
    // helper when it fails, so the test itself goes on.
    void RememberTable(const QString& path)
    {
        ASSERT_TRUE(RememberSetting(QStringLiteral("FILE"), QStringLiteral("CsvFile_"), path));
    }

    // A table file with entries (Carry, Frames, Comments); entry n gets Twc n.
    QByteArray TableBytes(const QList<QStringList>& entries)
    {
        auto data = std::make_unique<TransmitTableData>();
        for (int i = 0; i < entries.size(); ++i) {
            // value() gives an empty string for an index past the end, so an entry may list fewer
            // than three fields.
            data->cells[static_cast<size_t>(i)].Carry = entries[i].value(0);
            data->cells[static_cast<size_t>(i)].Frames = entries[i].value(1);
            data->cells[static_cast<size_t>(i)].Comments = entries[i].value(2);
            // Records count from 1 while the arrays count from 0: the fourth entry {"W", "3", "x"}
            // sits at index 3, gets Twc 4 and is written as "[004],W,3,x,,Twc:004,...".
            data->records[static_cast<size_t>(i)].Twc = i + 1;
        }
        return FormatTableFile(*data);
    }

    // Replaces the whole content of an existing file, but does not create missing folders. The
    // data is flushed when the QFile goes out of scope, so the file is complete once the helper
    // returns.
    void WriteBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The marker text keeps a file that can't be opened apart from an empty one in comparisons.
    QByteArray ReadBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The four text columns of the transmit grid and the data records, to compare before and after.
    QStringList TransmitSnapshot()
    {
        QStringList cells;
        for (int row = 0; row < kTransmitEntryCount; ++row) {
            for (int column = 1; column <= 4; ++column)
                cells << GridText(Main().sGridTdat, row, column);
            // Grid rows count from 0 and records from 1, so row 0 goes with Record(1). Each entry
            // adds five strings: a difference at index 7 of the list is row 1, column 3.
            cells << QString::number(Main().document->Record(row + 1).Twc);
        }
        return cells;
    }

    static void PressYes(QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }
    static void PressNo(QDialog* box) { PressButton(box, QStringLiteral("btnNo")); }
    // Works only for boxes with a QLabel named lblMsg. The "File Error" box is a QMessageBox, so
    // the failed-write test reads its text() instead.
    static QString MessageOf(QDialog* box)
    {
        return box->windowTitle() + "|" + box->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
    }
};

// Loading this gives RemKey 11 and puts "002(F03:W01)" in KeyCell(1, 1), which the tests use as
// the sign that the layout file was read.
constexpr char kLayout11[] = "VQX Layout File : REM_T11\r\n[01],002(F03:W01),,,,,,,,\r\n";

TEST_F(MainFilesTest, FailedOpenChangesNothingAndSaveWritesTheGoodTable)
{
    const QString good = TempPath("Dat/good.Csv");
    WriteBytes(good, TableBytes({{"A", "3", "good one"}, {"B", "4", "good two"}}));
    WriteBytes(TempPath("Dat/good.VQX"), kLayout11);
    const QByteArray goodBytes = ReadBytes(good);
    RememberTable(good);
    CreateWindows();
    ASSERT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("002(F03:W01)"));
    const QStringList before = TransmitSnapshot();

    // A foreign file: entries 1 to 3 fine, a Twp value of entry 4 not a number, a layout beside it.
    QByteArray bad =
        TableBytes({{"X", "3", "foreign"}, {"Y", "3", "foreign"}, {"Z", "3", "foreign"}, {"W", "3", "x"}});
    bad.replace("[004],W,3,x,,Twc:004,Twb:000,Twr:000,Twp:0:00000",
                "[004],W,3,x,,Twc:004,Twb:000,Twr:000,Twp:0:00a11");
    ASSERT_TRUE(bad.contains("00a11"));
    WriteBytes(TempPath("Dat/bad.Csv"), bad);
    // Were this layout loaded despite the bad table, RemKey would turn to 4 and KeyCell(1, 1) to
    // "009(F03:W01)", so the checks below would notice.
    WriteBytes(TempPath("Dat/bad.VQX"), "VQX Layout File : REM_T04\r\n[01],009(F03:W01),,,,,,,,\r\n");

    // The answer has to be queued before the click, since the click does not return until its
    // dialogs are finished.
    QueueFileDialogAnswer(TempPath("Dat/bad.Csv"));
    QString warning;
    // AnswerNextModal runs the second function, hands the message box that appears to the first
    // one, and returns whether there was such a box. The text is copied out before reject() and
    // compared after the click has returned.
    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            warning = MessageOf(box);
            box->reject();
        },
        [&] { Main().mmFileOpenClick(); }));
    EXPECT_EQ(warning, QStringLiteral("Warning|bad.Csv\nLine 5: \"Twp\" value \"00a11\" is not a number"));
    EXPECT_EQ(TransmitSnapshot(), before);
    EXPECT_EQ(appSettings.CsvFile, good);
    EXPECT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("002(F03:W01)"));
    EXPECT_EQ(appSettings.RemKey, 11);
    EXPECT_EQ(Main().cmbRemKey->currentText(), QStringLiteral("T11"));

    // Saving over the current files writes what was read from them.
    QueueFileDialogAnswer(TempPath("Dat/good.VQX"));
    // One answer names both files: the layout path is chosen and the table beside it is written
    // too. Equal table bytes show that nothing of bad.Csv stayed in memory.
    Main().mmFileSaveClick();
    EXPECT_EQ(ReadBytes(good), goodBytes);
    EXPECT_TRUE(ReadBytes(TempPath("Dat/good.VQX")).startsWith(kLayout11));
}

TEST_F(MainFilesTest, OpenAsksBeforeDiscardingUnsavedEdits)
{
    const QString first = TempPath("Dat/first.Csv");
    WriteBytes(first, TableBytes({{"A", "3", "first"}}));
    const QString second = TempPath("Dat/second.Csv");
    WriteBytes(second, TableBytes({{"S", "3", "second"}}));
    WriteBytes(TempPath("Dat/second.VQX"), kLayout11);
    RememberTable(first);
    CreateWindows();
    SetGridCell(Main().sGridRdat, 0, 1);
    Main().document->SelectEntry(1);
    // The edit is made through the window's own steps, so the test also covers that they set the
    // Edited mark which Open looks at.
    Main().LayoutSet();
    ASSERT_TRUE(Main().document->Edited());
    const QString edited = Main().document->KeyCell(1, 1);
    ASSERT_FALSE(edited.isEmpty());

    // No: everything stays, and the file dialog is not even shown.
    QueueFileDialogAnswer(second);
    QString question;
    EXPECT_TRUE(AnswerNextModal(
        [&](QDialog* box) {
            question = MessageOf(box);
            PressNo(box);
        },
        [&] { Main().mmFileOpenClick(); }));
    EXPECT_EQ(question, QString::fromUtf8("Warning|編集内容が保存されていません\n保存せずに開きますか？"));
    EXPECT_EQ(Main().document->KeyCell(1, 1), edited);
    EXPECT_TRUE(Main().document->Edited());
    EXPECT_EQ(appSettings.CsvFile, first);

    // Yes: the dialog's answer (still queued) is opened.
    EXPECT_TRUE(AnswerNextModal(PressYes, [&] { Main().mmFileOpenClick(); }));
    EXPECT_EQ(appSettings.CsvFile, second);
    EXPECT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("002(F03:W01)"));
    EXPECT_FALSE(Main().document->Edited());

    // Without unsaved edits Open does not ask.
    QueueFileDialogAnswer(first);
    // False means that no question came up; the queued answer alone completes the Open.
    EXPECT_FALSE(AnswerNextModal(PressYes, [&] { Main().mmFileOpenClick(); }));
    EXPECT_EQ(appSettings.CsvFile, first);
}

TEST_F(MainFilesTest, LayoutFileBesideIsFoundInAnyLetterCase)
{
    const QString table = TempPath("Dat/x.Csv");
    WriteBytes(table, TableBytes({{"A", "3", "one"}, {"B", "3", "two"}}));
    WriteBytes(TempPath("Dat/x.vqx"), kLayout11);
    RememberTable(table);
    CreateWindows();
    EXPECT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("002(F03:W01)"));
    EXPECT_EQ(appSettings.RemKey, 11);
    EXPECT_EQ(Main().StatusText(1), TempPath("Dat/x.vqx"));

    // Saved under a lower-case name, the pair is found again at the next start.
    Main().document->SetKeyCell(2, 1, QStringLiteral("001(F03:W05)"));
    // Only the layout name is taken as typed: "mine.vqx" keeps its lower-case ending, while the
    // table beside it becomes "mine.Csv".
    QueueFileDialogAnswer(TempPath("Dat/mine.vqx"));
    Main().mmFileSaveClick();
    EXPECT_EQ(appSettings.CsvFile, TempPath("Dat/mine.Csv"));
    EXPECT_EQ(QDir(TempPath("Dat")).entryList({"mine.*"}, QDir::Files, QDir::Name),
              (QStringList{"mine.Csv", "mine.vqx"}));
    Main().close();
    DestroyToolWindows();
    // With the settings in memory reset, the path found after the second start can only come from
    // what was stored on disk.
    appSettings = AppSettings{};
    CreateWindows();
    EXPECT_EQ(appSettings.CsvFile, TempPath("Dat/mine.Csv"));
    EXPECT_EQ(Main().document->KeyCell(2, 1), QStringLiteral("001(F03:W05)"));
    EXPECT_EQ(Main().StatusText(1), TempPath("Dat/mine.vqx"));

    // Saving again under another case of the same names replaces those files, no second copies.
    QueueFileDialogAnswer(TempPath("Dat/MINE.VQX"));
    Main().mmFileSaveClick();
    // QDir name filters ignore case unless told otherwise, so "mine.*" would also list a second
    // copy named "MINE.VQX".
    EXPECT_EQ(QDir(TempPath("Dat")).entryList({"mine.*"}, QDir::Files, QDir::Name),
              (QStringList{"mine.Csv", "mine.vqx"}));
    EXPECT_EQ(Main().StatusText(1), TempPath("Dat/mine.vqx"));
}

// The names the dialog lists for the filter chosen, once they are the expected ones or after a wait
// (the dialog reads its folder in the background).
QStringList ListedNames(QFileDialog& dialog, const QString& filter, const QStringList& expected)
{
    dialog.selectNameFilter(filter);
    dialog.show();
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    // The list is rebuilt on every try, as the view may still be filling. If the view is missing,
    // the names stay empty and the wait runs out. The last list seen is returned either way, so a
    // failing check in the caller prints what was really shown.
    WaitUntil([&] {
        names.clear();
        for (int r = 0; view && view->model() && r < view->model()->rowCount(view->rootIndex()); ++r)
            names << view->model()->index(r, 0, view->rootIndex()).data().toString();
        names.sort();
        return names == expected;
    });
    return names;
}

TEST_F(MainFilesTest, DialogsListTableAndLayoutFilesInAnyLetterCase)
{
    // "g.txt" is the counterexample that neither filter may list.
    for (const char* name : {"a.Csv", "b.csv", "c.CSV", "d.VQX", "e.vqx", "f.Vqx", "g.txt"})
        WriteBytes(TempPath("Dat/") + name, "x");
    CreateWindows();
    const QString layoutFilter = QString::fromUtf8("VQX 連送データファイル(*.VQX)");
    const QString tableFilter = QString::fromUtf8("リモコン学習データファイル (*.Csv)");
    const QString allFilter = QString::fromUtf8("全てのﾌｧｲﾙ (*.*)");

    QStringList filters, tables, layouts;
    // The function runs inside the click with the live dialog, and returning no path stands for a
    // cancelled choice. Results go to outer variables and are checked after the click.
    QueueFileDialogInspection([&](QFileDialog& dialog) -> std::optional<QString> {
        filters = dialog.nameFilters();
        tables = ListedNames(dialog, tableFilter, {"a.Csv", "b.csv", "c.CSV"});
        layouts = ListedNames(dialog, layoutFilter, {"d.VQX", "e.vqx", "f.Vqx"});
        dialog.reject();
        return std::nullopt;
    });
    Main().mmFileOpenClick();
    EXPECT_EQ(filters, (QStringList{layoutFilter, tableFilter, allFilter}));
    EXPECT_EQ(tables, (QStringList{"a.Csv", "b.csv", "c.CSV"}));
    EXPECT_EQ(layouts, (QStringList{"d.VQX", "e.vqx", "f.Vqx"}));

    QueueFileDialogInspection([&](QFileDialog& dialog) -> std::optional<QString> {
        filters = dialog.nameFilters();
        // The Save dialog's layout filter is spelled without the space that Open's has, so its
        // text is taken from the dialog.
        layouts = ListedNames(dialog, dialog.nameFilters().value(0), {"d.VQX", "e.vqx", "f.Vqx"});
        dialog.reject();
        return std::nullopt;
    });
    Main().mmFileSaveClick();
    EXPECT_EQ(filters,
              (QStringList{QString::fromUtf8("VQX連送データファイル(*.VQX)"), tableFilter, allFilter}));
    EXPECT_EQ(layouts, (QStringList{"d.VQX", "e.vqx", "f.Vqx"}));
}

// Makes writes beyond a size fail (as on a full disk) while it lives, even for root.
class FileSizeLimit
{
  public:
    // The limit holds for the whole process, not just one file, so an object of this class should
    // live only around the write under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
        // program can handle, so this must come before the limit is lowered.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise
        // the soft one again without special rights.
        small.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back first, so no write can meet the small limit with the default signal
        // action in force.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool Active() const { return active_; }

  private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool active_ = false;
};

TEST_F(MainFilesTest, FailedWriteKeepsTheOldFileAndTheEdits)
{
    CreateWindows();
    const QString layout = TempPath("Dat/keep.VQX");
    const QString table = TempPath("Dat/keep.Csv");
    // The order of the cases matters: the second one starts by removing the folder that the first
    // one left under the table's name.
    const struct
    {
        const char* name;
        std::function<void()> prepare; // puts the old table file (or what stands in its place) there
        std::function<void()> checkOld;
    } cases[] = {
        {"FolderInTheWay", [&] { QDir().mkpath(table); }, [&] { EXPECT_TRUE(QFileInfo(table).isDir()); }},
        {"DiskFull",
         [&] {
             QDir().rmdir(table);
             WriteBytes(table, "V-QX7 Table File\r\nold table");
         },
         [&] { EXPECT_EQ(ReadBytes(table), "V-QX7 Table File\r\nold table"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, so the check for the layout header at the end proves a write
        // of this round.
        WriteBytes(layout, "old layout");
        c.prepare();
        Main().document->SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
        Main().document->SetEdited(true);
        QStringList errors;
        QueueFileDialogAnswer(layout);
        {
            // The layout file (about 1 KB) fits, the table file (about 70 KB) does not.
            FileSizeLimit limit(rlim_t{16} * 1024);
            ASSERT_TRUE(limit.Active());
            AnswerNextModal(
                [&](QDialog* box) {
                    errors << box->windowTitle() + "|" + static_cast<QMessageBox*>(box)->text();
                    box->reject();
                },
                [&] { Main().mmFileSaveClick(); });
        }
        // Comparing the whole list demands exactly one error, so a missing box fails here although
        // the result of AnswerNextModal is not used.
        EXPECT_EQ(errors, QStringList{"File Error|Can't Save ! ... keep.Csv"});
        c.checkOld();
        // AllEntries is needed because keep.Csv is a folder in the first case.
        EXPECT_EQ(QDir(TempPath("Dat")).entryList({"keep*"}, QDir::AllEntries),
                  (QStringList{"keep.Csv", "keep.VQX"}))
            << "no temporary file left behind";
        EXPECT_TRUE(Main().document->Edited()) << "edits that did not reach the disk still count as unsaved";
        EXPECT_TRUE(appSettings.CsvFile.isEmpty());
        EXPECT_TRUE(ReadBytes(layout).startsWith("VQX Layout File")) << "the layout file itself was written";
    }
}

TEST_F(MainFilesTest, CellsOfMegabytesAreCutOnReading)
{
    // 4 * 1024 * 1024 gives 4194304 characters, used both as a table comment and as a key cell.
    const QByteArray huge(qsizetype{4} * 1024 * 1024, 'x');
    const QString table = TempPath("Dat/huge.Csv");
    WriteBytes(table, "V-QX7 Table File\r\n[001],A,3," + huge + ",R,Twc:001,Twb:000,Twr:000,\r\n");
    WriteBytes(TempPath("Dat/huge.VQX"), "VQX Layout File : REM_T27\r\n[01]," + huge + ",\r\n");
    RememberTable(table);
    CreateWindows();
    // The comment is the third field of an entry but stands in column 1 of the grid.
    EXPECT_EQ(GridText(Main().sGridTdat, 0, 1), QString(kMaxTableCellLength, QLatin1Char('x')));
    EXPECT_EQ(Main().document->KeyCell(1, 1), QString(kMaxKeyCellLength, QLatin1Char('x')));

    // In service mode every line of the layout file goes to the log, cut to a sane length.
    Main().serviceMode = true;
    Main().ReadLayoutFile(TempPath("Dat/huge.VQX"));
    // The log text arrives with a delay. The ASSERT also keeps the length check below from passing
    // on an empty log.
    ASSERT_TRUE(WaitUntil([&] { return Main().memoRecv->toPlainText().contains("[01],x"); }));
    qsizetype longest = 0;
    for (const QString& line : Main().memoRecv->toPlainText().split(u'\n'))
        longest = std::max(longest, line.size());
    EXPECT_LE(longest, kMaxLayoutLogLineLength);
}

} // namespace
