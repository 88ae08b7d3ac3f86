/*
 * Builds and picks apart key cells by fixed character positions, looks up key layouts per device,
 * places the keypad buttons and steps through the key table. The functions keep no state beyond
 * the constant layout lists. List indexes and key counts convert into each other through the same
 * count list, so an index from one lookup is valid in the other for the same device kind.
 */
#include "editor/KeyTable.h"

#include <algorithm>

#include "base/FieldText.h"

QString FormatKeyCell(int entry, int frames, int wait)
{
    // Entry 5, 3 frames and wait 1 give "005(F03:W01)". The readers count on these positions:
    // entry at 0, frames at 5, wait at 9. A larger number would widen its field and shift what
    // follows.
    return QString::asprintf("%03d(F%02d:W%02d)", entry, frames, wait);
}

int KeyCellEntry(const QString& cell)
{
    if (cell.size() < 3)
        return 0;
    return ParseDecimalOr(QStringView(cell).left(3), 0);
}

QString KeyCellWait(const QString& cell)
{
    return ClippedMid(cell, 9, 2).toString();
}

int FramesFromText(const QString& framesCell, bool* clipped)
{
    const int value = ParseDecimalOr(framesCell, 3);
    const int frames = std::clamp(value, kMinFrames, kMaxFrames);
    // Text that is no number has already become 3, so it does not count as clipped; "120" becomes
    // 99 and does.
    if (clipped)
        *clipped = frames != value;
    return frames;
}

bool KeyCellHasZeroFrames(const QString& cell)
{
    return KeyCellEntry(cell) > 0 && ParseDecimal(ClippedMid(cell, 5, 2)) == 0;
}

int ParseWaitField(const QString& text)
{
    return ParseDecimalOr(QStringView(text).left(2), 1);
}

std::optional<QString> RewriteKeyCellWait(const QString& cell, int wait)
{
    if (cell.isEmpty())
        return std::nullopt;
    const qsizetype p = cell.indexOf(QLatin1String(":W"));
    if (p < 0)
        return std::nullopt;
    // Everything after the colon is rebuilt: "005(F03:W01)" with wait 12 keeps "005(F03:" and gets
    // "W12)".
    return cell.left(p + 1) + QString::asprintf("W%02d)", wait);
}

namespace {

const std::vector<KeyLayout>& PlnwLayouts()
{
    static const std::vector<KeyLayout> layouts = {
        {QStringLiteral("T02"), 2},  {QStringLiteral("T04"), 4},  {QStringLiteral("T08"), 8},
        {QStringLiteral("T11"), 11}, {QStringLiteral("T18"), 18}, {QStringLiteral("T27"), 27},
        {QStringLiteral("T32"), 32}, {QStringLiteral("T48"), 48}, {QStringLiteral("T70"), 70}};
    return layouts;
}

const std::vector<KeyLayout>& Hv55Layouts()
{
    static const std::vector<KeyLayout> layouts = {{QStringLiteral("T04"), 4},  {QStringLiteral("T08"), 8},
                                                   {QStringLiteral("T11"), 11}, {QStringLiteral("T27"), 27},
                                                   {QStringLiteral("T32"), 32}, {QStringLiteral("T48"), 48},
                                                   {QStringLiteral("T70"), 70}};
    return layouts;
}

} // namespace

std::vector<KeyLayout> LayoutsForDevice(int deviceKind)
{
    switch (deviceKind) {
    case 1:
        return PlnwLayouts();
    case 2:
        return Hv55Layouts();
    default:
        return {};
    }
}

std::vector<int> LayoutCountsForLookup(int deviceKind)
{
    const std::vector<KeyLayout>& layouts = deviceKind == 1 ? PlnwLayouts() : Hv55Layouts();
    std::vector<int> counts;
    counts.reserve(layouts.size());
    for (const KeyLayout& layout : layouts)
        counts.push_back(layout.count);
    return counts;
}

int LayoutIndexForCount(int deviceKind, int remKey)
{
    // Checked first, because the count lookup would give an unknown kind the list of kind 2.
    if (LayoutsForDevice(deviceKind).empty())
        return -1;
    const std::vector<int> counts = LayoutCountsForLookup(deviceKind);
    const auto found = std::find(counts.begin(), counts.end(), remKey);
    if (found != counts.end())
        return static_cast<int>(found - counts.begin());
    // Kind 2 has no 18-key layout, so a count of 18 gives index 6, the 70-key one.
    return static_cast<int>(counts.size()) - 1;
}

int LayoutCountAt(int deviceKind, int index)
{
    const std::vector<int> counts = LayoutCountsForLookup(deviceKind);
    if (index < 0 || index >= static_cast<int>(counts.size()))
        return -1;
    return counts[static_cast<size_t>(index)];
}

KeypadGeometry ArrangeKeypadGeometry(int remKey, int buttonWidth, int buttonHeight, int topBarHeight,
                                     int statusBarHeight)
{
    const int W = buttonWidth;
    const int H = buttonHeight;
    const int stepX = W + 6;
    const int stepY = H + 5;
    const int shown = std::min(remKey, kKeyCount);

    KeypadGeometry g{};
    int tableRows = 0;
    switch (remKey) {
    case 2:
    case 4:
        g.columns = 1;
        tableRows = remKey;
        break;
    case 8:
        g.columns = 2;
        tableRows = 4;
        break;
    case 11:
        g.columns = 2;
        // Four pairs, the wide ninth button and one last pair.
        tableRows = 6;
        break;
    case 18:
    case 27:
        g.columns = 3;
        tableRows = remKey / 3;
        break;
    case 32:
    case 48:
        g.columns = 4;
        tableRows = remKey / 4;
        break;
    default:
        g.columns = 5;
        tableRows = std::max(0, shown) / 5;
        break;
    }

    for (int i = 0; i < kKeyCount; ++i) {
        KeypadButtonPlace& place = g.buttons[static_cast<size_t>(i)];
        place = {0, 0, W, false};
        if (i >= remKey)
            continue;
        int column = i % g.columns;
        int row = i / g.columns;
        // Skips the place beside the wide button: i = 9 goes to row 5, column 0 and i = 10 to row
        // 5, column 1.
        if (remKey == 11 && i >= 9) {
            column = (i + 1) % 2;
            row = (i + 1) / 2;
        }
        place.left = 8 + column * stepX;
        place.top = kKeypadTop + row * stepY;
        place.visible = true;
        // Two buttons plus the gap of 6 that stepX leaves between them.
        if (remKey == 11 && i == 8)
            place.width = 2 * W + 6;
    }

    // The largest layout has 14 rows (70 / 5), so this gives 20 and the client height does not
    // depend on the key count.
    g.rows = std::max(tableRows, kKeypadMinRows);
    g.panelWidth = g.columns * stepX + 12;
    g.clientHeight = topBarHeight + kKeypadTop + g.rows * stepY + statusBarHeight + 8;
    return g;
}

void KeyTableData::ClearCells()
{
    for (auto& key : cells) {
        for (QString& cell : key)
            cell.clear();
    }
}

KeyCellPos NextKeyStepCell(int c, int r, bool nextStepEmpty)
{
    const bool lastKey = r >= kKeyCount;
    // The last key ignores an empty next step, as there is no key to move on to: (3, 70) goes to
    // (4, 70), while (3, 5) goes to (1, 6).
    if (c < kStepCount)
        return nextStepEmpty && !lastKey ? KeyCellPos{1, r + 1} : KeyCellPos{c + 1, r};
    return lastKey ? KeyCellPos{1, r} : KeyCellPos{1, r + 1};
}
