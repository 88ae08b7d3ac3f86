#pragma once
// The table document: everything the user edits, in one place under every view and command. It
// holds the 200 transmit entries, the 70 x 8 key cells and the key count (RemKey), the table file
// name, the edit flag, the current key cell, the selected entry and the Wait field, and it keeps
// the editing rules of the key table: Layout Set, Wait, the two delete commands, the cell-selection
// rule and the key-step walk. The grids, the signal pane, the device sequences and vqx-cli read and
// change it; it tells its views what changed through its Qt signals. GUI thread only.

#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "editor/KeyTable.h"
#include "editor/TransmitTable.h"

// Layout Set's result: where the step went, for the status bar.
struct StepPlaced
{
    int key = 0;
    int entry = 0;
    // The Frames text when its value was outside the F count's 1 to 99 and was changed to fit
    // (0 or less becomes 1, above 99 becomes 99); empty otherwise.
    QString clippedFrames;
    int frames = 0;
};

class TableDocument : public QObject
{
    Q_OBJECT

  public:
    explicit TableDocument(QObject* parent = nullptr);
    ~TableDocument() override;

    // ---- The transmit table: entries 1 to 200 ----
    const TransmitEntry& Record(int n) const;
    const TransmitCells& Cells(int n) const;
    const TransmitTableData& TransmitTable() const { return *transmit_; }
    // Replaces the whole table (a file read, New).
    void SetTransmitTable(const TransmitTableData& data);
    void ClearTransmitTable();

    // ---- The key table: step c 1 to 8, key r 1 to 70 ----
    QString KeyCell(int c, int r) const;
    // Outside the table: nothing happens.
    void SetKeyCell(int c, int r, const QString& text);
    // The cells and the key count as a layout file holds them.
    KeyTableData KeyTable() const;
    using KeyCells = decltype(KeyTableData::cells);
    const KeyCells& Keys() const { return keys_.cells; }
    void SetKeyCells(const KeyCells& cells);
    void ClearKeyCells();
    // The key count of the layout in use.
    int RemKey() const { return keys_.remKey; }
    void SetRemKey(int remKey);

    // ---- The file and the edit flag ----
    // The current table file; the layout file lies beside it. Empty for a new table.
    QString TableFile() const { return tableFile_; }
    void SetTableFile(const QString& path);
    bool Edited() const { return edited_; }
    void SetEdited(bool edited);

    // ---- The selection ----
    // The current key cell; (0, 0) when there is none.
    KeyCellPos CurrentKeyCell() const { return current_; }
    // Moves the current key cell; when it changes, the cell-selection rule runs.
    void SelectKeyCell(int c, int r);
    // The current step in key r / step c of the current key (the first key or step when none is
    // current).
    void SelectKeyRow(int r);
    void SelectKeyColumn(int c);
    // The selected transmit entry, 1 to 200; 0 when none is.
    int SelectedEntry() const { return selectedEntry_; }
    // Entries outside 1 to 200 are ignored.
    void SelectEntry(int n);

    // ---- The Wait field (W count for the next step, "01" to "99") ----
    QString WaitText() const { return waitText_; }
    void SetWaitText(const QString& text);
    // Its value (first two characters, 1 when not a number), written back as "%02d".
    int ReadWait();

    // ---- Device operations that change how the rules work ----
    // While a register runs the cell-selection rule does nothing; when it ends, the rule runs once
    // for the current cell, so the selected entry is the current step's again.
    bool RegisterRunning() const { return registerRunning_; }
    void SetRegisterRunning(bool running);
    // While a read back runs, key lines from the device go into the key table; when it ends, the
    // rule runs once for the current cell.
    bool ReadBackRunning() const { return readBackRunning_; }
    void SetReadBackRunning(bool running);
    // Runs the cell-selection rule for the current cell again.
    void FollowCurrentKeyCell();
    // A register or a read back runs: the key table is theirs, the editing rules refuse.
    bool Busy() const { return registerRunning_ || readBackRunning_; }

    // ---- Undo and redo of the key table and the key count ----
    // Every editing rule, a chosen layout, a read back that replaced the key table and New are a
    // step. Undoing back to the state last saved (SetEdited(false)) clears the edit flag; any other
    // state sets it. Nothing is undone or redone while Busy.
    // The key table and key count as they are now, to record an edit made by others (New, a layout
    // chosen, a read back) once it is done.
    struct KeyState
    {
        KeyCells cells;
        int remKey = 0;
        bool operator==(const KeyState&) const = default;
    };
    KeyState CurrentKeyState() const { return {keys_.cells, keys_.remKey}; }
    // A step from before to the state now, named text; nothing when they are the same.
    void RecordEdit(const QString& text, const KeyState& before);
    bool CanUndo() const { return !Busy() && undoIndex_ > 0; }
    bool CanRedo() const { return !Busy() && undoIndex_ < history_.size(); }
    // The name of the step Undo or Redo would take back or do again; empty when there is none.
    QString UndoText() const;
    QString RedoText() const;
    bool Undo();
    bool Redo();
    // Forgets every step (a file opened, New): the state now is the saved one.
    void ClearHistory();

    // ---- Editing rules ----
    // Layout Set: the selected entry becomes a step of the current key, in the first empty step
    // from the left up to the current one, with the Wait field's W count; the selection moves on
    // (the next step, or the next key after step 1) and so does the entry. No value when the
    // selected entry has no Carry text or no key cell is current.
    std::optional<StepPlaced> LayoutSet();
    // Wait: the current key cell's W count becomes the Wait field's. False when the cell is empty
    // or has no W count.
    bool ApplyWait();
    // The current key's steps from the current one to the last, emptied; the table counts as
    // edited when a step was there. False when nothing changed.
    bool DeleteStepsRightOfCurrent();
    // Every key from the current one to key 70, emptied; edited as above.
    bool DeleteKeysFromCurrentDown();
    // The key-step walk after a test fire of the current cell: the next step of the key, or step 1
    // of the next key when the next step is empty or the last step was fired.
    void StepToNextKeyCell();

  signals:
    // entry 1 to 200 changed; 0 when the whole table was replaced.
    void transmitChanged(int entry);
    // key cell (c, r) changed; (0, 0) when the whole key table was replaced.
    void keyCellChanged(int c, int r);
    void currentKeyCellChanged(int c, int r);
    // The cell-selection rule ran for key r: a window shows that key's button.
    void keySelected(int r);
    void selectedEntryChanged(int entry);
    void waitTextChanged(const QString& text);
    void remKeyChanged(int remKey);
    void tableFileChanged(const QString& path);
    void editedChanged(bool edited);
    // A register or a read back started or ended.
    void operationChanged();
    // A step was recorded, undone or redone, or the history cleared.
    void historyChanged();

  private:
    void ApplySelectionRule(int c, int r);
    void MoveCurrent(int c, int r);
    void ApplyKeyState(const KeyState& state);
    // The end of a delete: a step and the edit flag when something was removed.
    bool EndDelete(const KeyState& before);
    struct EditStep
    {
        QString text;
        KeyState before;
        KeyState after;
    };

    std::unique_ptr<TransmitTableData> transmit_;
    KeyTableData keys_;
    QString tableFile_;
    bool edited_ = false;
    KeyCellPos current_{1, 1};
    int selectedEntry_ = 1;
    QString waitText_ = QStringLiteral("01");
    bool registerRunning_ = false;
    bool readBackRunning_ = false;
    std::vector<EditStep> history_;
    size_t undoIndex_ = 0;               // steps before it are done, from it on undone
    std::optional<size_t> savedIndex_ = 0; // the step count of the saved state; none when lost
};

// ---- The table and layout files ----

// A file read into memory, not yet applied to a document.
struct TableFileRead
{
    enum class Status { Read, CannotOpen, NotTableFile, BadValue } status = Status::CannotOpen;
    QString path;
    QString message; // BadValue: the line and the bad text
    qint64 bytesRead = 0;
    qint64 fileSize = 0;
    QStringList serviceLog;
    std::unique_ptr<TransmitTableData> data;
};
struct LayoutFileRead
{
    enum class Status { Read, CannotOpen, NotLayoutFile } status = Status::CannotOpen;
    QString path;
    qint64 bytesRead = 0;
    qint64 fileSize = 0;
    QStringList serviceLog;
    KeyTableData keys;
};

// Reads and checks a table file; nothing is applied.
TableFileRead ReadTableFileAt(const QString& path, bool serviceMode);
// Reads and checks a layout file; remKey is the count kept when the file names none it can use.
LayoutFileRead ReadLayoutFileAt(const QString& path, int remKey, bool serviceMode);
// Puts a layout read into the document: its key cells and key count.
void ApplyLayoutRead(TableDocument& document, const LayoutFileRead& read);
// Writes the document's transmit table or key table; error tells why a write failed.
bool WriteTableFileOf(const TableDocument& document, const QString& path, QString* error = nullptr);
bool WriteLayoutFileOf(const TableDocument& document, const QString& path, QString* error = nullptr);
