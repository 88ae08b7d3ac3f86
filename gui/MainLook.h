#pragma once
// The main window's look, shared by the form and its panels: fonts, buttons and the grids' style.

#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QTableView;
class QWidget;

inline constexpr int kTopBarHeight = 33;
inline constexpr int kGridRowHeight = 18;
inline constexpr int kNumberColumnWidth = 34;

QString Utf8(const char* text);
// The proportional window font and the fixed-width font of the grids and the log.
QFont WindowFont();
QFont FixedFont(int pixels);
// A push button of the bars: 25 pixels high, objectName name.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int width = 75);
// A light grid on the slate window: the tables keep their white and cream backgrounds.
void StyleGrid(QTableView* grid, const QColor& background);
// Makes (row, column) the grid's current cell, selected, unless it is already.
void SetCurrentCell(QTableView* grid, int row, int column);
