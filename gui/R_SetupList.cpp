#include "gui/R_Setup.h"

// The remote setup window's device-ID list: the grid's cells, the pop-up commands on a device (pause,
// resume, delete) and the list file with its comments.

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTableWidget>

#include "base/AtomicFile.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "link/Link.h"
#include "config/Settings.h"
#include "setup/DeviceListFile.h"
#include "setup/SetupCommands.h"
#include "setup/SetupReply.h"

namespace {

const char kCantOpen[] = "Can't Open ! ... ";
const char kCantSave[] = "Can't Save ! ... ";
const QString kFileErrorCaption = QStringLiteral("File Error");

} // namespace

QString TfrmSetup::Cell(int c, int r) const
{
    const QTableWidgetItem* item = sGrid->item(r - 1, c);
    return item ? item->text() : QString();
}

void TfrmSetup::SetCell(int c, int r, const QString& text)
{
    if (QTableWidgetItem* item = sGrid->item(r - 1, c)) {
        const QScopedValueRollback setting(settingCell_, true);
        item->setText(text);
    }
}

int TfrmSetup::CurrentRow() const
{
    return sGrid->currentRow() + 1;
}

void TfrmSetup::SelectCell(int c, int r)
{
    if (r < 1 || r > kRows || c < kColCondition || c > kColComments)
        return;
    sGrid->setCurrentCell(r - 1, c);
}

void TfrmSetup::sGridSelectCell(int ACol, int)
{
    if (ACol == kColComments) {
        sGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
        sGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                               QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    } else {
        sGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        sGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    // The selection follows the current cell under the new rule.
    const QModelIndex current = sGrid->currentIndex();
    if (current.isValid())
        sGrid->selectionModel()->select(
            current, QItemSelectionModel::ClearAndSelect |
                         (ACol == kColComments ? QItemSelectionModel::NoUpdate : QItemSelectionModel::Rows));
}

void TfrmSetup::sGridMouseDown(Qt::MouseButton button)
{
    const int r = CurrentRow();
    if (button != Qt::RightButton || r < 1 || sGrid->currentColumn() == kColComments ||
        Cell(kColDeviceId, r).isEmpty())
        return;
    if (!frmPopupMenu)
        frmPopupMenu = new TfrmPopupMenu(parentWidget());
    const QRect cell = sGrid->visualItemRect(sGrid->currentItem());
    frmPopupMenu->move(sGrid->viewport()->mapToGlobal(cell.topLeft()));
    frmPopupMenu->tag = TfrmPopupMenu::kDeviceIdGroup;
    if (Cell(kColCondition, r) == ConditionPaused())
        frmPopupMenu->rbResume->setChecked(true);
    else
        frmPopupMenu->rbPause->setChecked(true);
    if (frmPopupMenu->exec() != 1)
        return;
    if (frmPopupMenu->rbPause->isChecked())
        PauseDevice();
    if (frmPopupMenu->rbResume->isChecked())
        ResumeDevice();
    if (frmPopupMenu->rbDelete->isChecked())
        DeleteDevice();
}

bool TfrmSetup::ConfirmAndSend(const QString& caption, const QString& question, const QByteArray& command,
                               const SlotCommand& slot)
{
    if (ShowMsgBox(TfrmMsgBox::kQuestion, caption, question) != 1)
        return false;
    RunSlotCommand(slot, command);
    return true;
}

void TfrmSetup::PauseDevice()
{
    const int r = CurrentRow();
    const QString id = Cell(kColDeviceId, r);
    if (r < 1 || id.isEmpty() || Cell(kColCondition, r) == ConditionPaused())
        return;
    ConfirmAndSend(PauseCaption(), PauseQuestion(r, id), PauseCommand(r, id, Cell(kColRch, r)),
                   SlotCommand{SlotCommand::Action::Pause, r, id});
}

void TfrmSetup::ResumeDevice()
{
    const int r = CurrentRow();
    const QString id = Cell(kColDeviceId, r);
    if (r < 1 || id.isEmpty() || Cell(kColCondition, r) != ConditionPaused())
        return;
    ConfirmAndSend(ResumeCaption(), ResumeQuestion(r, id), ResumeCommand(r, id, Cell(kColRch, r)),
                   SlotCommand{SlotCommand::Action::Resume, r, id});
}

void TfrmSetup::DeleteDevice()
{
    const int r = CurrentRow();
    const QString id = Cell(kColDeviceId, r);
    if (r < 1 || id.isEmpty())
        return;
    // Unlike pause and resume, a delete cannot be taken back: Enter and Escape keep the remote.
    if (!AskKeepingByDefault(DeleteCaption(), DeleteQuestion(r, id)))
        return;
    RunSlotCommand(SlotCommand{SlotCommand::Action::Delete, r, id}, DeleteCommand(r));
}

bool TfrmSetup::GetListFileName(QString& path)
{
    const std::optional<QString> id = ListLabelDeviceId(lblMyDevID->text());
    if (!id)
        return false;
    QString problem;
    const std::optional<QString> name = DeviceListFileName(AppFolder(), deviceName, *id, &problem);
    if (!name) {
        ShowStatus(problem);
        return false;
    }
    path = *name;
    return true;
}

void TfrmSetup::ClearListCells(int fromColumn)
{
    for (int r = 1; r <= kRows; ++r) {
        for (int c = fromColumn; c <= kColComments; ++c)
            SetCell(c, r, QString());
    }
    commentTyped_.fill(false);
}

void TfrmSetup::ClearDeviceList()
{
    reported_.fill(false);
    ClearListCells(kColCondition);
}

// Columns 1 to 3 hold what the device has reported since the mode started; the comments come from
// the list file.
void TfrmSetup::LoadDeviceList()
{
    ClearListCells(kColComments);
    listFileShown_.clear();
    ShowStatus(QString());
    QString path;
    if (GetListFileName(path))
        RestoreComments(path);
}

// Puts the comments of the list file at path into the Comments column; a comment the user typed
// stays (the status naming the device may come in after the typing).
void TfrmSetup::RestoreComments(const QString& path)
{
    listFileShown_ = path;
    listFileReadable_ = false;
    fileRows_ = {};
    for (int r = 1; r <= kRows; ++r) {
        if (!commentTyped_[static_cast<size_t>(r - 1)])
            SetCell(kColComments, r, QString());
    }
    ShowStatus(QString());
    if (!QFileInfo::exists(path)) {
        listFileReadable_ = true;
        return;
    }
    ShowStatus(path);
    QByteArray bytes;
    if (ReadWholeFileStatus(path, &bytes) != ReadStatus::Ok) {
        ShowFileError(kCantOpen, path);
        return;
    }
    listFileReadable_ = true;
    fileRows_ = ParseDeviceListRecords(bytes);
    const DeviceListComments comments = ParseDeviceListFile(bytes);
    for (int r = 1; r <= kRows; ++r) {
        const size_t i = static_cast<size_t>(r - 1);
        if (const std::optional<QString>& comment = comments[i]; comment && !commentTyped_[i])
            SetCell(kColComments, r, *comment);
    }
}

void TfrmSetup::SaveDeviceList()
{
    QString path;
    if (!GetListFileName(path))
        return;
    // The window may close before this device's list was read in (its ID came in just before):
    // read it now, so the records the device has not reported and their comments stay. A file
    // that could not be read, now or when it was read in, is left as it is, and not saved says so.
    if (listFileShown_ != path)
        RestoreComments(path);
    if (!listFileReadable_) {
        ShowFileError(kCantSave, path);
        return;
    }
    DeviceListRows rows;
    for (int r = 1; r <= kRows; ++r) {
        const size_t i = static_cast<size_t>(r - 1);
        DeviceListRow& row = rows[i];
        if (reported_[i]) {
            row.condition = Cell(kColCondition, r);
            row.deviceId = Cell(kColDeviceId, r);
            row.rch = Cell(kColRch, r);
        } else {
            // Not reported since the mode started (a slow or silent device, the window closed
            // early): the file's record of the remote stays.
            row = fileRows_[i];
        }
        row.comment = Cell(kColComments, r);
    }
    // A comment on a row without a remote is dropped, from the grid and from the file.
    DropRowsWithoutRemote(rows);
    for (int r = 1; r <= kRows; ++r) {
        if (rows[static_cast<size_t>(r - 1)].IsEmpty()) {
            for (int c = kColCondition; c <= kColComments; ++c)
                SetCell(c, r, QString());
        }
    }
    if (!WriteFileAtomically(path, FormatDeviceListFile(rows)))
        ShowFileError(kCantSave, path);
}

void TfrmSetup::ShowFileError(const char* what, const QString& path)
{
    QMessageBox box(QMessageBox::Critical, kFileErrorCaption,
                    QString::fromLatin1(what) + QFileInfo(path).fileName(),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.exec();
}
