/*
 * Translates between Qt's zero-based rows and the document's numbering from 1, for the transmit
 * grid and the key grid. Each data call reads the document afresh, and a change signal from the
 * document becomes dataChanged for one entry or cell, or for the whole grid. Column 0 is made from
 * the row number alone through NumberCell, so those signals leave it out. The document is held by
 * reference and must outlive both models' use of it.
 */
#include "gui/TableModels.h"

#include <QColor>

#include "editor/TableDocument.h"

namespace {

// The number column, drawn like a heading.
QVariant NumberCell(int number, int width, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        // Pads with zeros to the given width: 5 with width 3 gives "005", with width 2 "05".
        return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::BackgroundRole:
        return QColor(0xe4, 0xe8, 0xec);
    case Qt::ForegroundRole:
        return QColor(0x20, 0x28, 0x30);
    default:
        return QVariant();
    }
}

// Qt::ItemIsEditable is left out, so the views open no editor on a cell.
constexpr Qt::ItemFlags kCellFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;

} // namespace

QString KeyName(int key)
{
    return QStringLiteral("Key %1").arg(key);
}

QString EntryName(int entry)
{
    return QStringLiteral("Entry %1").arg(entry);
}

// ---- Transmit table ----

TransmitTableModel::TransmitTableModel(TableDocument& document, QObject* parent)
    : QAbstractTableModel(parent), document_(document)
{
    // An entry outside 1 to kTransmitEntryCount, such as 0, refreshes every row; entry 5 refreshes
    // row 4 only, from Comments to Frames.
    connect(&document_, &TableDocument::transmitChanged, this, [this](int entry) {
        if (entry >= 1 && entry <= kTransmitEntryCount)
            emit dataChanged(index(entry - 1, kComments), index(entry - 1, kFrames));
        else
            emit dataChanged(index(0, kComments), index(kTransmitEntryCount - 1, kFrames));
    });
}

int TransmitTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children, so the count below one
    // must be 0.
    return parent.isValid() ? 0 : kTransmitEntryCount;
}

int TransmitTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TransmitTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= kTransmitEntryCount)
        return QVariant();
    const int entry = index.row() + 1;
    // The number column is answered before the role check below, because it also supplies
    // alignment and colours; the other columns supply text only.
    if (index.column() == kNumber)
        return NumberCell(entry, 3, role);
    if (role != Qt::DisplayRole)
        return QVariant();
    const TransmitCells& cells = document_.Cells(entry);
    switch (index.column()) {
    case kComments:
        return cells.Comments;
    case kResult:
        return cells.Result;
    case kCarry:
        return cells.Carry;
    case kFrames:
        return cells.Frames;
    default:
        return QVariant();
    }
}

QVariant TransmitTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical)
        return section >= 0 && section < kTransmitEntryCount ? QVariant(EntryName(section + 1)) : QVariant();
    // The order must match the Column enum, since the section number is used as the index.
    static const char* const headings[] = {"TNo.", "Comments", "Result", "Carry", "Frames"};
    if (section < 0 || section >= kColumnCount)
        return QVariant();
    return QLatin1String(headings[section]);
}

Qt::ItemFlags TransmitTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() && index.column() != kNumber ? kCellFlags : Qt::NoItemFlags;
}

// ---- Key table ----

KeyTableModel::KeyTableModel(TableDocument& document, QObject* parent)
    : QAbstractTableModel(parent), document_(document)
{
    // Here c is the step and also the grid column, as column 0 holds the number; only r is
    // shifted. Step 3 of key 12 is row 11, column 3. If either is below 1, all step cells are
    // refreshed.
    connect(&document_, &TableDocument::keyCellChanged, this, [this](int c, int r) {
        if (c >= 1 && r >= 1)
            emit dataChanged(index(r - 1, c), index(r - 1, c));
        else
            emit dataChanged(index(0, 1), index(kKeyCount - 1, kStepCount));
    });
}

int KeyTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kKeyCount;
}

int KeyTableModel::columnCount(const QModelIndex& parent) const
{
    // One column more than there are steps, for the key number.
    return parent.isValid() ? 0 : kStepCount + 1;
}

QVariant KeyTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= kKeyCount)
        return QVariant();
    if (index.column() == 0)
        return NumberCell(index.row() + 1, 2, role);
    if (role != Qt::DisplayRole)
        return QVariant();
    // The document takes the step first and the key second, the reverse of Qt's row and column
    // order.
    return document_.KeyCell(index.column(), index.row() + 1);
}

QVariant KeyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical)
        return section >= 0 && section < kKeyCount ? QVariant(KeyName(section + 1)) : QVariant();
    if (section == 0)
        return QStringLiteral("KNo.");
    if (section < 1 || section > kStepCount)
        return QVariant();
    // The step is padded to two digits, so section 3 reads "R03(Fct:Wct)".
    return QStringLiteral("R%1(Fct:Wct)").arg(section, 2, 10, QLatin1Char('0'));
}

Qt::ItemFlags KeyTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() && index.column() != 0 ? kCellFlags : Qt::NoItemFlags;
}
