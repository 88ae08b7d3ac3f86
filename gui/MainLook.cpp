/*
 * Sets fonts, button size and grid colours in one place; StyleGrid takes its font from FixedFont,
 * and MakeButton its caption through Utf8.
 */
#include "gui/MainLook.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QFont WindowFont()
{
    QFont font;
    // Qt tries the families in order, so the last one serves systems without the Windows fonts.
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

QFont FixedFont(int pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic")});
    font.setPixelSize(pixels);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int width)
{
    auto* button = new QPushButton(Utf8(caption), parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(width, 25);
    return button;
}

void StyleGrid(QTableView* grid, const QColor& background)
{
    QPalette p = grid->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x33, 0x66, 0x99));
    p.setColor(QPalette::HighlightedText, Qt::white);
    grid->setPalette(p);
    grid->setFont(FixedFont(13));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // The minimum goes first: Qt bounds the default size by it, so a larger style minimum would
    // keep rows taller than 18 pixels.
    grid->verticalHeader()->setMinimumSectionSize(kGridRowHeight);
    grid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setWordWrap(false);
}

// The grid must have its model set before this call. Asking for the cell that is already current
// leaves the selection untouched.
void SetCurrentCell(QTableView* grid, int row, int column)
{
    const QModelIndex index = grid->model()->index(row, column);
    // As a click does: the transmit grid selects the whole row.
    if (grid->currentIndex() != index)
        grid->setCurrentIndex(index);
}
