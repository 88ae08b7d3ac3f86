#pragma once
// The two grids' models: thin adapters that show a TableDocument. The transmit grid has a row per
// entry (number, Comments, Result, Carry, Frames), the key grid a row per key (number and steps 1
// to 8). The number column is a heading that cannot be selected. Both follow the document's
// changes; neither holds data of its own.

#include <QAbstractTableModel>

class TableDocument;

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
