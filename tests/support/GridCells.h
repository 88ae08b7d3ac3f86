#pragma once
// What a test sees of a grid and does with it, as the user would: the text a cell shows, the
// current cell, and clicking a cell (which makes it current, as the keyboard or the mouse does).

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QString>
#include <QTableView>

inline QString GridText(const QTableView* grid, int row, int column)
{
    return grid->model()->index(row, column).data().toString();
}

inline int GridRow(const QTableView* grid)
{
    return grid->currentIndex().row();
}

inline int GridColumn(const QTableView* grid)
{
    return grid->currentIndex().column();
}

inline void SetGridCell(QTableView* grid, int row, int column)
{
    grid->setCurrentIndex(grid->model()->index(row, column));
}
