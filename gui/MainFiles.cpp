#include "gui/MainFiles.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTableView>

#include "config/DeviceModel.h"
#include "config/Settings.h"
#include "editor/FileNames.h"
#include "editor/LayoutFile.h"
#include "editor/TableFile.h"
#include "gui/GuiFileDialog.h"
#include "gui/MainLook.h"
#include "gui/R_Main.h"
#include "gui/R_MsgBox.h"

namespace {

const char kOpenFilter[] =
    "VQX 連送データファイル(*.VQX);;リモコン学習データファイル (*.Csv);;全てのﾌｧｲﾙ (*.*)";
const char kSaveFilter[] =
    "VQX連送データファイル(*.VQX);;リモコン学習データファイル (*.Csv);;全てのﾌｧｲﾙ (*.*)";
const char kUnsavedOpenQuestion[] = "編集内容が保存されていません\n保存せずに開きますか？";
const char kNewQuestion[] = "新規作成します。編集を破棄してよろしいですか？";
const char kClearLearningQuestion[] = "学習データもクリアしますか？";
const char kCantOpen[] = "Can't open ... ";
const char kCantSave[] = "Can't Save ! ... ";

// The file dialogs start in "Dat" beside the executable while there is no current table file.
QString DatFolder()
{
    return AppFolder() + QStringLiteral("Dat");
}

} // namespace

MainFiles::MainFiles(TfrmMain& window) : window_(window) {}

bool MainFiles::ReadTableFile(const QString& path)
{
    const std::unique_ptr<TransmitTableData> data = ReadTableFileReported(path);
    if (!data)
        return false;
    window_.document->SetTransmitTable(*data);
    window_.ShowStatus(1, path);
    return true;
}

bool MainFiles::ReadTableAndLayoutFiles(const QString& tablePath)
{
    // Both files are read and checked before either is applied: a table file that cannot be used
    // changes nothing, not even the key table.
    const std::unique_ptr<TransmitTableData> data = ReadTableFileReported(tablePath);
    if (!data)
        return false;
    const LayoutFileRead layout = ReadLayoutFileAt(LayoutPathBeside(tablePath), window_.document->RemKey(), window_.serviceMode);
    ShowSizeRead(layout.bytesRead, layout.fileSize);
    window_.document->SetTransmitTable(*data);
    window_.ShowStatus(1, tablePath);
    ApplyLayoutReported(layout);
    return true;
}

std::unique_ptr<TransmitTableData> MainFiles::ReadTableFileReported(const QString& path)
{
    TableFileRead read = ReadTableFileAt(path, window_.serviceMode);
    if (read.status == TableFileRead::Status::CannotOpen) {
        window_.ShowStatus(1, Utf8(kCantOpen) + path);
        return nullptr;
    }
    ShowSizeRead(read.bytesRead, read.fileSize);
    switch (read.status) {
    case TableFileRead::Status::Read:
        AppendServiceLog(read.serviceLog);
        return std::move(read.data);
    case TableFileRead::Status::NotTableFile:
        ShowMsgBox(1, QStringLiteral("Warning"), Utf8(kNotTableFileWarning));
        return nullptr;
    case TableFileRead::Status::BadValue:
        AppendServiceLog(read.serviceLog);
        ShowMsgBox(1, QStringLiteral("Warning"), FileNamePart(path) + u'\n' + read.message);
        return nullptr;
    case TableFileRead::Status::CannotOpen:
        break;
    }
    return nullptr;
}

void MainFiles::ShowSizeRead(qint64 bytesRead, qint64 fileSize)
{
    if (!window_.serviceMode || (bytesRead == 0 && fileSize == 0))
        return;
    window_.ShowStatus(1, QStringLiteral("%1/%2").arg(bytesRead).arg(fileSize));
    QCoreApplication::processEvents();
}

bool MainFiles::WriteTableFile(const QString& path)
{
    const bool written = WriteTableFileOf(*window_.document, path);
    window_.ShowStatus(1, path);
    if (!written)
        ShowFileError(path);
    return written;
}

void MainFiles::ReadLayoutFile(const QString& path)
{
    const LayoutFileRead read = ReadLayoutFileAt(path, window_.document->RemKey(), window_.serviceMode);
    ShowSizeRead(read.bytesRead, read.fileSize);
    ApplyLayoutReported(read);
}

void MainFiles::ApplyLayoutReported(const LayoutFileRead& read)
{
    AppendServiceLog(read.serviceLog);
    switch (read.status) {
    case LayoutFileRead::Status::CannotOpen:
        window_.ShowStatus(1, Utf8(kCantOpen) + read.path);
        return;
    case LayoutFileRead::Status::NotLayoutFile:
        ShowMsgBox(1, QStringLiteral("Warning"),
                   QString::fromLatin1(deviceName) + Utf8(kNotLayoutFileWarningSuffix));
        return;
    case LayoutFileRead::Status::Read:
        break;
    }
    window_.sGridRdat->setUpdatesEnabled(false);
    ApplyLayoutRead(*window_.document, read);
    window_.sGridRdat->setUpdatesEnabled(true);
    window_.SelectLayoutFromCount();
    window_.ShowStatus(1, read.path);
}

bool MainFiles::WriteLayoutFile(const QString& path)
{
    const bool written = WriteLayoutFileOf(*window_.document, path);
    if (written)
        window_.ShowStatus(1, path);
    else
        ShowFileError(path);
    return written;
}

void MainFiles::ShowFileError(const QString& path)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("File Error"), Utf8(kCantSave) + FileNamePart(path),
                    QMessageBox::Ok | QMessageBox::Cancel, &window_);
    box.exec();
}

void MainFiles::AppendServiceLog(const QStringList& lines)
{
    for (const QString& line : lines)
        window_.AppendRecvLog(line);
}

void MainFiles::New()
{
    if (window_.RefusedWhileBusy(QStringLiteral("New")) || ShowMsgBox(2, Utf8("確認"), Utf8(kNewQuestion)) != 1)
        return;
    const TableDocument::KeyState before = window_.document->CurrentKeyState();
    window_.document->ClearKeyCells();
    window_.document->SelectKeyRow(1);
    window_.document->SelectKeyColumn(1);
    window_.document->SetWaitText(QStringLiteral("01"));
    if (ShowMsgBox(2, Utf8("確認"), Utf8(kClearLearningQuestion)) == 1) {
        window_.document->ClearTransmitTable();
        window_.document->SelectEntry(1);
    }
    window_.ClearRecvLog();
    window_.ShowStatus(1, QString());
    window_.document->SetTableFile(QString());
    // New can be undone; what came before it cannot.
    window_.document->ClearHistory();
    window_.document->RecordEdit(QStringLiteral("New"), before);
    window_.document->SetEdited(false);
}

void MainFiles::Open()
{
    if (window_.RefusedWhileBusy(QStringLiteral("Open")))
        return;
    // Reading a table file replaces the key table with its layout file: ask first, as Quit does.
    if (window_.document->Edited() && ShowMsgBox(2, QStringLiteral("Warning"), Utf8(kUnsavedOpenQuestion)) != 1)
        return;
    QFileDialog dlgOpen(&window_);
    dlgOpen.setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen.setFileMode(QFileDialog::ExistingFile);
    dlgOpen.setNameFilter(Utf8(kOpenFilter));
    dlgOpen.selectNameFilter(dlgOpen.nameFilters().value(1));
    dlgOpen.setDefaultSuffix(QStringLiteral("Csv"));
    if (window_.document->TableFile().isEmpty())
        dlgOpen.setDirectory(DatFolder());
    else
        dlgOpen.selectFile(window_.document->TableFile());
    const std::optional<QString> chosen = RunFileDialog(dlgOpen);
    if (!chosen)
        return;
    if (!ReadTableAndLayoutFiles(*chosen))
        return;
    window_.document->SetTableFile(*chosen);
    window_.document->SelectEntry(1);
    window_.ArrangeKeypad();
    window_.document->ClearHistory();
    window_.document->SetEdited(false);
}

void MainFiles::Save()
{
    if (window_.RefusedWhileBusy(QStringLiteral("Save")))
        return;
    QFileDialog dlgSave(&window_);
    dlgSave.setObjectName(QStringLiteral("dlgSave"));
    dlgSave.setAcceptMode(QFileDialog::AcceptSave);
    dlgSave.setNameFilter(Utf8(kSaveFilter));
    dlgSave.selectNameFilter(dlgSave.nameFilters().value(0));
    dlgSave.setDefaultSuffix(QStringLiteral("VQX"));
    const QString current = window_.document->TableFile();
    if (current.isEmpty())
        dlgSave.setDirectory(DatFolder());
    else
        dlgSave.setDirectory(QFileInfo(current).absolutePath());
    dlgSave.selectFile(ChangeFileExt(FileNamePart(current), QStringLiteral(".VQX")));
    const std::optional<QString> chosen = RunFileDialog(dlgSave);
    if (!chosen)
        return;
    // A name chosen with ".Csv" still gives two files: the layout file must not be overwritten
    // by the table file written after it.
    QString layoutPath = *chosen;
    if (QFileInfo(layoutPath).suffix().compare(QStringLiteral("Csv"), Qt::CaseInsensitive) == 0)
        layoutPath = ChangeFileExt(layoutPath, QStringLiteral(".VQX"));
    // Files already there under the same names in another letter case are replaced, not joined by
    // a second copy, and the layout file goes where the next read of the table file looks for it.
    const QString tablePath = FindFileAnyCase(ChangeFileExt(layoutPath, QStringLiteral(".Csv")));
    const QString layoutBeside = LayoutPathBeside(tablePath);
    if (QFileInfo::exists(layoutBeside))
        layoutPath = layoutBeside;
    // The table file first: the layout file names the pair's key table, and a layout file on disk
    // with no table file beside it would be the worse half to have after a power cut.
    const bool tableOk = WriteTableFile(tablePath);
    const bool layoutOk = WriteLayoutFile(layoutPath);
    if (tableOk)
        window_.document->SetTableFile(tablePath);
    window_.ShowStatus(1, layoutPath);
    // Edits count as saved only when both files are on disk.
    if (layoutOk && tableOk)
        window_.document->SetEdited(false);
}
