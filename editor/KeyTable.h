#pragma once
// The key table: up to 70 keys of up to 8 steps, each step a key cell "%03d(F%02d:W%02d)" naming a
// transmit entry, its F count and its W count; the key layouts T02 to T70 offered per device
// model; and the geometry of the on-screen keypad.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

constexpr int kKeyCount = 70, kStepCount = 8;

// A key cell's place: step c 1 to 8, key r 1 to 70; (0, 0) for none.
struct KeyCellPos
{
    int c = 0;
    int r = 0;
    friend bool operator==(const KeyCellPos&, const KeyCellPos&) = default;
};

// Where the key step test moves after firing cell (c, r): the next step of the key, or step 1 of
// the next key when the next step is empty (not on the last key) or c was the last step; on the
// last key, the last step moves to step 1 of the same key.
KeyCellPos NextKeyStepCell(int c, int r, bool nextStepEmpty);

// Key cell text: "%03d(F%02d:W%02d)".
QString FormatKeyCell(int entry, int frames, int wait);
// Characters 1 to 3 as a decimal number; 0 when they are not one or the cell is shorter.
int KeyCellEntry(const QString& cell);
// Characters 10 and 11 (the W count); shorter or empty when the cell is shorter.
QString KeyCellWait(const QString& cell);
// The F count a step gets from a Frames cell: its decimal value brought into 1 to 99, 3 when it is
// not a number. The count has two characters on the wire, and a count of 00 there ends the key's
// line, so 0 (and below) becomes 1. clipped, when given, tells whether the value had to be changed.
int FramesFromText(const QString& framesCell, bool* clipped = nullptr);
inline constexpr int kMinFrames = 1;
inline constexpr int kMaxFrames = 99;
// Whether the cell would go to the device with an F count of 00: it names an entry (characters 1
// to 3 a number above 0) and its characters 6 and 7, where the key line takes the F count from,
// read as 0. Such a cell must not be sent: the device would take the key's line as ended there.
bool KeyCellHasZeroFrames(const QString& cell);
// The Wait field's value: its first two characters as a decimal number, 1 when they are not one.
// The caller writes the value back as "%02d".
int ParseWaitField(const QString& text);
// The cell with its W count replaced: up to and including the ':' of the first ":W", then
// "W%02d)". No value when the cell is empty or has no ":W".
std::optional<QString> RewriteKeyCellWait(const QString& cell, int wait);

// One entry of the layout list: "T27" with 27 keys.
struct KeyLayout
{
    QString name;
    int count;
};
// The list for deviceKind 1 (V-QX-PLNW: T02 ... T70) or 2 (V-QX-HV55: T04 ... T70); empty for any
// other kind.
std::vector<KeyLayout> LayoutsForDevice(int deviceKind);
// The key counts where a count is looked up: kind 1 its own line, any other kind the HV55 line.
std::vector<int> LayoutCountsForLookup(int deviceKind);
// The list index for a key count: the first layout with that count, otherwise the last one (T70);
// -1 when the device offers no layouts.
int LayoutIndexForCount(int deviceKind, int remKey);
// The key count of the layout at a list index; -1 when the index is outside the counts (no layout
// selected), in which case the caller keeps the key count it has.
int LayoutCountAt(int deviceKind, int index);

struct KeypadButtonPlace
{
    int left, top, width;
    bool visible;
};
// Where the 70 keypad buttons go, the panel width and the window's client height.
// columns: the layout's column count; rows: its row count raised to 20 (the value the client
// height uses).
struct KeypadGeometry
{
    std::array<KeypadButtonPlace, kKeyCount> buttons;
    int columns;
    int rows;
    int panelWidth;
    int clientHeight;
};
// Button i (0-based) is visible when i < remKey. Counts 2 and 4: one column; 8: two columns of 4;
// 11: as 8 for buttons 1 to 9, button 9 double-wide (2W + 6) alone in its row, buttons 10 and 11
// in the next row; 18, 27: three columns; 32, 48: four; any other count five columns, remKey div 5
// rows. A count above 70 is taken as 70 for the row count (there are only 70 buttons); a count of
// 0 or less shows no button and keeps the five-column panel. Hidden buttons get left 0, top 0 and
// width W.
KeypadGeometry ArrangeKeypadGeometry(int remKey, int buttonWidth, int buttonHeight, int topBarHeight,
                                     int statusBarHeight);
constexpr int kKeypadTop = 40;     // top of the first keypad row (T0)
constexpr int kKeypadMinRows = 20; // rows term never below this

// The key table as data: key r (1 to 70), step c (1 to 8) is cells[r - 1][c - 1].
struct KeyTableData
{
    int32_t remKey = 27;
    std::array<std::array<QString, kStepCount>, kKeyCount> cells;
    // Every key cell empty; remKey unchanged.
    void ClearCells();
};
