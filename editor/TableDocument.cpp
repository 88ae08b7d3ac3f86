/*
 * Keeps the editable tables, the selection and the undo history, and signals changes so that views
 * can follow. An editing rule copies the key state, changes cells through SetKeyCell and passes
 * the copy to RecordEdit, which stores the states before and after as one step. The plain setters
 * touch neither the history nor the edit flag, so their callers must see to both. Moving the
 * current cell runs the selection rule, which can change the selected entry and the Wait field.
 * File reads produce separate results that are applied in a later call.
 */
#include "editor/TableDocument.h"

#include "base/AtomicFile.h"
#include "base/FieldText.h"
#include "editor/LayoutFile.h"
#include "editor/TableFile.h"

namespace {

bool InKeyTable(int c, int r)
{
    return c >= 1 && c <= kStepCount && r >= 1 && r <= kKeyCount;
}

// The argument must be at least 1: for 0 the result wraps to the largest size_t.
size_t Index(int oneBased)
{
    return static_cast<size_t>(oneBased - 1);
}

const QString kFirstWait = QStringLiteral("01");

} // namespace

TableDocument::TableDocument(QObject* parent)
    : QObject(parent), transmit_(std::make_unique<TransmitTableData>())
{
}

TableDocument::~TableDocument() = default;

// ---- Transmit table ----

const TransmitEntry& TableDocument::Record(int n) const
{
    return transmit_->records[Index(n)];
}

const TransmitCells& TableDocument::Cells(int n) const
{
    return transmit_->cells[Index(n)];
}

void TableDocument::SetTransmitTable(const TransmitTableData& data)
{
    *transmit_ = data;
    emit transmitChanged(0);
}

void TableDocument::ClearTransmitTable()
{
    transmit_->Clear();
    emit transmitChanged(0);
}

// ---- Key table ----

QString TableDocument::KeyCell(int c, int r) const
{
    if (!InKeyTable(c, r))
        return QString();
    return keys_.cells[Index(r)][Index(c)];
}

void TableDocument::SetKeyCell(int c, int r, const QString& text)
{
    if (!InKeyTable(c, r))
        return;
    QString& cell = keys_.cells[Index(r)][Index(c)];
    if (cell == text)
        return;
    cell = text;
    emit keyCellChanged(c, r);
}

KeyTableData TableDocument::KeyTable() const
{
    return keys_;
}

void TableDocument::SetKeyCells(const KeyCells& cells)
{
    keys_.cells = cells;
    emit keyCellChanged(0, 0);
}

void TableDocument::ClearKeyCells()
{
    keys_.ClearCells();
    emit keyCellChanged(0, 0);
}

void TableDocument::SetRemKey(int remKey)
{
    if (keys_.remKey == remKey)
        return;
    keys_.remKey = remKey;
    emit remKeyChanged(remKey);
}

// ---- File and edit flag ----

void TableDocument::SetTableFile(const QString& path)
{
    if (tableFile_ == path)
        return;
    tableFile_ = path;
    emit tableFileChanged(path);
}

void TableDocument::SetEdited(bool edited)
{
    // The saved position is taken before the early return, so a save counts for undo even when the
    // flag is already clear.
    if (!edited)
        savedIndex_ = undoIndex_;
    if (edited_ == edited)
        return;
    edited_ = edited;
    emit editedChanged(edited);
}

// ---- Selection ----

void TableDocument::MoveCurrent(int c, int r)
{
    // An unchanged position ends here, so selecting the same cell again does not rerun the rule;
    // FollowCurrentKeyCell does that.
    if (current_ == KeyCellPos{c, r})
        return;
    current_ = {c, r};
    emit currentKeyCellChanged(c, r);
    ApplySelectionRule(c, r);
}

void TableDocument::SelectKeyCell(int c, int r)
{
    if (!InKeyTable(c, r))
        return;
    MoveCurrent(c, r);
}

void TableDocument::SelectKeyRow(int r)
{
    if (r < 1 || r > kKeyCount)
        return;
    MoveCurrent(std::max(1, current_.c), r);
}

void TableDocument::SelectKeyColumn(int c)
{
    if (c < 1 || c > kStepCount)
        return;
    MoveCurrent(c, std::max(1, current_.r));
}

void TableDocument::SelectEntry(int n)
{
    if (n < 1 || n > kTransmitEntryCount || n == selectedEntry_)
        return;
    selectedEntry_ = n;
    emit selectedEntryChanged(n);
}

void TableDocument::ApplySelectionRule(int c, int r)
{
    // During a register the selection walks the rows being sent; the entries follow the register.
    if (registerRunning_ || !InKeyTable(c, r))
        return;
    // A filled cell that names no entry leaves the selected entry and the Wait field as they are;
    // an empty one resets only the Wait field.
    const QString cell = KeyCell(c, r);
    if (!cell.isEmpty()) {
        const int entry = KeyCellEntry(cell);
        if (entry > 0) {
            SelectEntry(entry);
            SetWaitText(KeyCellWait(cell));
        }
    } else {
        SetWaitText(kFirstWait);
    }
    if (r <= keys_.remKey)
        emit keySelected(r);
}

void TableDocument::FollowCurrentKeyCell()
{
    ApplySelectionRule(current_.c, current_.r);
}

// ---- Wait field ----

void TableDocument::SetWaitText(const QString& text)
{
    if (waitText_ == text)
        return;
    waitText_ = text;
    emit waitTextChanged(text);
}

int TableDocument::ReadWait()
{
    const int value = ParseWaitField(waitText_);
    SetWaitText(QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')));
    return value;
}

// ---- Operations ----

void TableDocument::SetRegisterRunning(bool running)
{
    if (registerRunning_ == running)
        return;
    registerRunning_ = running;
    emit operationChanged();
    // CanUndo and CanRedo depend on Busy, so their answers can change here although the history
    // itself does not.
    emit historyChanged();
    if (!running)
        FollowCurrentKeyCell();
}

void TableDocument::SetReadBackRunning(bool running)
{
    if (readBackRunning_ == running)
        return;
    readBackRunning_ = running;
    emit operationChanged();
    emit historyChanged();
    // The current cell's content may have come from the device: the selection follows it.
    if (!running)
        FollowCurrentKeyCell();
}

// ---- Editing rules ----

std::optional<StepPlaced> TableDocument::LayoutSet()
{
    const int entry = selectedEntry_;
    if (Busy() || entry < 1 || Cells(entry).Carry.isEmpty())
        return std::nullopt;
    const KeyState before = CurrentKeyState();
    // The target is found by walking left over empty steps: with steps 1 and 2 filled and step 6
    // current, c goes from 6 down to 3. When the step to the left is filled, the current step is
    // used, and overwritten if it holds something.
    int c = current_.c;
    const int r = current_.r;
    if (!InKeyTable(c, r))
        return std::nullopt;
    // The step goes to the first empty step from the left, up to the current one.
    while (c > 1 && KeyCell(c - 1, r).isEmpty())
        --c;
    // Moving there runs the selection rule, which may set the Wait field: it is read after.
    SelectKeyColumn(c);
    StepPlaced placed;
    placed.key = r;
    placed.entry = entry;
    const QString framesCell = Cells(entry).Frames;
    bool clipped = false;
    placed.frames = FramesFromText(framesCell, &clipped);
    if (clipped)
        placed.clippedFrames = framesCell.trimmed();
    // After a move to an empty step the field reads 01; a count typed beforehand is used when the
    // target was already the current step.
    const int wait = ReadWait();
    SetKeyCell(c, r, FormatKeyCell(entry, placed.frames, wait));
    // After step 1 the selection goes down to step 1 of the next key, after a later step to the
    // right. At key 70 or step 8 it stays.
    if (c == 1) {
        if (r < kKeyCount)
            SelectKeyRow(r + 1);
    } else if (c < kStepCount) {
        SelectKeyColumn(c + 1);
    }
    if (wait != 1)
        SetWaitText(kFirstWait);
    // This must follow the move, because the rule may have selected the entry of a filled cell
    // there. Placing entry 12 leaves 13 selected either way.
    if (entry < kTransmitEntryCount)
        SelectEntry(entry + 1);
    RecordEdit(QStringLiteral("Layout Set"), before);
    SetEdited(true);
    return placed;
}

bool TableDocument::ApplyWait()
{
    if (Busy())
        return false;
    const auto [c, r] = current_;
    const QString cell = KeyCell(c, r);
    // Checked before the Wait field is read: reading it also rewrites it.
    if (cell.isEmpty() || !cell.contains(QStringLiteral(":W")))
        return false;
    const std::optional<QString> rewritten = RewriteKeyCellWait(cell, ReadWait());
    if (!rewritten)
        return false;
    const KeyState before = CurrentKeyState();
    SetKeyCell(c, r, *rewritten);
    RecordEdit(QStringLiteral("Wait"), before);
    SetEdited(true);
    return true;
}

bool TableDocument::DeleteStepsRightOfCurrent()
{
    const auto [c, r] = current_;
    if (Busy() || !InKeyTable(c, r))
        return false;
    const KeyState before = CurrentKeyState();
    for (int step = c; step <= kStepCount; ++step)
        SetKeyCell(step, r, QString());
    return EndDelete(before);
}

bool TableDocument::DeleteKeysFromCurrentDown()
{
    if (Busy())
        return false;
    const KeyState before = CurrentKeyState();
    // Whole keys are emptied from step 1, whatever the current step is: with key 68 current, keys
    // 68 to 70 go.
    for (int key = std::max(1, current_.r); key <= kKeyCount; ++key) {
        for (int step = 1; step <= kStepCount; ++step)
            SetKeyCell(step, key, QString());
    }
    return EndDelete(before);
}

bool TableDocument::EndDelete(const KeyState& before)
{
    // Whole states are compared, so emptying cells that were already empty leaves no undo step and
    // no edit mark.
    if (CurrentKeyState() == before)
        return false;
    RecordEdit(QStringLiteral("Delete"), before);
    SetEdited(true);
    return true;
}

// ---- Undo and redo ----

void TableDocument::RecordEdit(const QString& text, const KeyState& before)
{
    KeyState after = CurrentKeyState();
    if (after == before)
        return;
    // A new step drops the undone ones; a saved state among them can no longer be reached.
    history_.resize(undoIndex_);
    // Say the save was at 4 steps and two were undone: a new step drops steps 3 and 4, so neither
    // undo nor redo can reach the saved state, and both keep the edit flag set until the next
    // save.
    if (savedIndex_ && *savedIndex_ > undoIndex_)
        savedIndex_.reset();
    history_.push_back({text, before, std::move(after)});
    undoIndex_ = history_.size();
    emit historyChanged();
}

QString TableDocument::UndoText() const
{
    return undoIndex_ > 0 ? history_[undoIndex_ - 1].text : QString();
}

QString TableDocument::RedoText() const
{
    return undoIndex_ < history_.size() ? history_[undoIndex_].text : QString();
}

bool TableDocument::Undo()
{
    if (!CanUndo())
        return false;
    // The index moves first: it then points at the step being undone, and ApplyKeyState compares
    // it with the saved position.
    --undoIndex_;
    ApplyKeyState(history_[undoIndex_].before);
    return true;
}

bool TableDocument::Redo()
{
    if (!CanRedo())
        return false;
    ++undoIndex_;
    ApplyKeyState(history_[undoIndex_ - 1].after);
    return true;
}

void TableDocument::ApplyKeyState(const KeyState& state)
{
    SetRemKey(state.remKey);
    SetKeyCells(state.cells);
    // With the save at 3 steps, undoing from 4 to 3 clears the flag, and undoing on to 2 sets it
    // again.
    const bool edited = !savedIndex_ || *savedIndex_ != undoIndex_;
    if (edited_ != edited) {
        edited_ = edited;
        emit editedChanged(edited);
    }
    emit historyChanged();
}

void TableDocument::ClearHistory()
{
    history_.clear();
    undoIndex_ = 0;
    // The present state counts as the saved one from here on; the edit flag itself is not changed.
    savedIndex_ = 0;
    emit historyChanged();
}

void TableDocument::StepToNextKeyCell()
{
    const auto [c, r] = current_;
    if (!InKeyTable(c, r))
        return;
    const bool nextStepEmpty = c < kStepCount && TrimCell(KeyCell(c + 1, r)).isEmpty();
    const KeyCellPos next = NextKeyStepCell(c, r, nextStepEmpty);
    // Going from step 5 of one key to step 1 of the next takes two moves, by way of step 5 of the
    // new key, and the selection rule runs for both.
    SelectKeyRow(next.r);
    SelectKeyColumn(next.c);
}

// ---- Files ----

TableFileRead ReadTableFileAt(const QString& path, bool serviceMode)
{
    TableFileRead read;
    read.path = path;
    QByteArray bytes;
    // A failed read returns with the status the struct starts with, CannotOpen.
    if (!ReadWholeFile(path, &bytes, &read.fileSize))
        return read;
    read.bytesRead = bytes.size();
    auto data = std::make_unique<TransmitTableData>();
    // Parsing fills a separate table that is handed over only on Ok, so values read ahead of a bad
    // one do not reach the caller. The service log is kept for every outcome.
    TableParseResult result = ParseTableFile(bytes, *data, serviceMode);
    read.serviceLog = std::move(result.serviceLog);
    switch (result.status) {
    case TableParseResult::Status::Ok:
        read.status = TableFileRead::Status::Read;
        read.data = std::move(data);
        break;
    case TableParseResult::Status::NotTableFile:
        read.status = TableFileRead::Status::NotTableFile;
        break;
    case TableParseResult::Status::BadValue:
        read.status = TableFileRead::Status::BadValue;
        read.message = result.message;
        break;
    }
    return read;
}

LayoutFileRead ReadLayoutFileAt(const QString& path, int remKey, bool serviceMode)
{
    LayoutFileRead read;
    read.path = path;
    QByteArray bytes;
    if (!ReadWholeFile(path, &bytes, &read.fileSize))
        return read;
    read.bytesRead = bytes.size();
    read.keys.remKey = remKey;
    LayoutParseResult result = ParseLayoutFile(bytes, read.keys, serviceMode);
    read.serviceLog = std::move(result.serviceLog);
    read.status = result.headingOk ? LayoutFileRead::Status::Read : LayoutFileRead::Status::NotLayoutFile;
    return read;
}

void ApplyLayoutRead(TableDocument& document, const LayoutFileRead& read)
{
    if (read.status != LayoutFileRead::Status::Read)
        return;
    // Neither call records an undo step, sets the edit flag or runs the selection rule; a caller
    // that wants these does them itself.
    document.SetRemKey(read.keys.remKey);
    document.SetKeyCells(read.keys.cells);
}

bool WriteTableFileOf(const TableDocument& document, const QString& path, QString* error)
{
    // The document is const here, so a write leaves the edit flag and the saved position as they
    // were; SetEdited(false) updates both.
    return WriteFileAtomically(path, FormatTableFile(document.TransmitTable()), error);
}

bool WriteLayoutFileOf(const TableDocument& document, const QString& path, QString* error)
{
    return WriteFileAtomically(path, FormatLayoutFile(document.KeyTable()), error);
}
