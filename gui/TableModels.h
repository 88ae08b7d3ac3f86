#pragma once
// The two grids' models: thin adapters that show a TableDocument. The transmit grid has a row per
// entry (number, Comments, Result, Carry, Frames), the key grid a row per key (number and steps 1
// to 8). The number column is a heading that cannot be selected. Both name their rows as well as
// their columns, so a screen reader says both headings of a cell. Both follow the document's
// changes; neither holds data of its own.

#include <QAbstractTableModel>
#include <QString>

class TableDocument;

// What a key and a transmit entry are called where their number alone says too little: the row
// headings of the grids and the keypad buttons' accessible names ("Key 12", "Entry 5").
QString KeyName(int key);
QString EntryName(int entry);

class TransmitTableModel : public QAbstractTableModel
{
  public:
    enum Column { kNumber = 0, kComments = 1, kResult = 2, kCarry = 3, kFrames = 4, kColumnCount };

    explicit TransmitTableModel(TableDocument& document, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    TableDocument& document_;
};

class KeyTableModel : public QAbstractTableModel
{
  public:
    explicit KeyTableModel(TableDocument& document, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    TableDocument& document_;
};
