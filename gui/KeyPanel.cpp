/*
 * Shows the key table as a grid beside a keypad of numbered buttons and a layout list, and turns
 * clicks, cell moves and menu choices into calls on the shared TableDocument. The document holds
 * the current cell: the grid reports its moves to it and follows its signals back. Keys and steps
 * count from 1 there, while model rows, button tags and the button array count from 0, so the
 * handlers convert between them. The layout list must be filled before a layout can be selected in
 * it.
 */
#include "gui/KeyPanel.h"

#include <algorithm>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include "config/DeviceModel.h"
#include "editor/TableDocument.h"
#include "gui/MainLook.h"
#include "gui/R_MsgBox.h"
#include "gui/SpokenName.h"
#include "gui/TableModels.h"

namespace {

// The button size is also handed to ArrangeKeypadGeometry, so the computed places and the real
// buttons agree.
constexpr int kKeypadButtonWidth = 40;
constexpr int kKeypadButtonHeight = 20;
constexpr int kStepWidth = 100;

} // namespace

// Only a reference to the document is kept, so it must outlive the panel.
KeyPanel::KeyPanel(TableDocument& document, QWidget* parent) : QWidget(parent), document_(document)
{
    setObjectName(QStringLiteral("pnlBase"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    pnlRemKeyBase = new QWidget(this);
    pnlRemKeyBase->setObjectName(QStringLiteral("pnlRemKeyBase"));
    pnlRemKeyBase->setAutoFillBackground(true);
    QPalette cream = pnlRemKeyBase->palette();
    cream.setColor(QPalette::Window, QColor(0xff, 0xf8, 0xe7));
    pnlRemKeyBase->setPalette(cream);
    cmbRemKey = new QComboBox(pnlRemKeyBase);
    cmbRemKey->setObjectName(QStringLiteral("cmbRemKey"));
    cmbRemKey->setEditable(false);
    cmbRemKey->setFixedSize(64, 22);
    cmbRemKey->move(8, 8);
    SetSpokenName(cmbRemKey, QStringLiteral("Key layout"));
    connect(cmbRemKey, &QComboBox::activated, this, [this] { cmbRemKeyCloseUp(); });
    for (int n = 1; n <= kKeyCount; ++n) {
        auto* button = new QPushButton(QString::number(n), pnlRemKeyBase);
        button->setObjectName(QStringLiteral("BitBtn%1").arg(n, 2, 10, QLatin1Char('0')));
        // The caption is only the number: a screen reader says which key it is.
        button->setAccessibleName(KeyName(n));
        button->setFixedSize(kKeypadButtonWidth, kKeypadButtonHeight);
        // The tag is the zero-based key: button 5 carries 4, and BitBtn01Click adds the 1 back.
        button->setProperty("Tag", n - 1);
        connect(button, &QPushButton::clicked, this, [this, button] { BitBtn01Click(button->property("Tag").toInt()); });
        BitBtn[static_cast<size_t>(n - 1)] = button;
    }

    sGridRdat = new QTableView(this);
    sGridRdat->setObjectName(QStringLiteral("sGridRdat"));
    // The view does not own its model; the grid as parent deletes it. setModel also creates the
    // selection model, so it must run before the connections to selectionModel() below.
    sGridRdat->setModel(new KeyTableModel(document_, sGridRdat));
    StyleGrid(sGridRdat, QColor(0xff, 0xfb, 0xf0));
    sGridRdat->setSelectionBehavior(QAbstractItemView::SelectItems);
    sGridRdat->setSelectionMode(QAbstractItemView::SingleSelection);
    sGridRdat->setContextMenuPolicy(Qt::CustomContextMenu);
    SetSpokenName(sGridRdat, QStringLiteral("Key table"));
    // Tab goes on to the next control; the arrow keys move between the cells.
    sGridRdat->setTabKeyNavigation(false);
    for (int c = 0; c <= kStepCount; ++c)
        sGridRdat->setColumnWidth(c, c == 0 ? kNumberColumnWidth : kStepWidth);
    {
        // The document's current cell is the grid's from the start, so Layout Set always has a
        // place to go.
        const KeyCellPos at = document_.CurrentKeyCell();
        // Set before currentChanged is connected, so this first move is not reported back to the
        // document. Key 3, step 2 is index(2, 2): only the row shifts by one.
        sGridRdat->selectionModel()->setCurrentIndex(sGridRdat->model()->index(at.r - 1, at.c),
                                                     QItemSelectionModel::ClearAndSelect);
    }
    // The grid's current cell and the document's follow each other.
    connect(sGridRdat->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Column 0 holds no step, so moving there leaves the document's cell as it was.
                // The index is invalid when the grid has no current cell.
                if (current.isValid() && current.column() >= 1)
                    sGridRdatSelectCell(current.column(), current.row() + 1);
            });
    // The signal gives the column first, SetCurrentCell takes the row first. The two connections
    // do not chase each other: currentChanged fires only when the index really changes.
    connect(&document_, &TableDocument::currentKeyCellChanged, this,
            [this](int c, int r) { SetCurrentCell(sGridRdat, r - 1, c); });
    // The chosen key's button takes the focus, except from the grid itself: there the arrow keys
    // go on moving from cell to cell.
    connect(&document_, &TableDocument::keySelected, this, [this](int r) {
        // The window's focusWidget() names the grid even while the window is inactive, when
        // hasFocus() would be false.
        if (sGridRdat->window()->focusWidget() != sGridRdat)
            FocusKeyButton(r);
    });

    ppMenu = new QMenu(this);
    ppMenu->setObjectName(QStringLiteral("ppMenu"));
    ppLeftDel = ppMenu->addAction(Utf8("この行の右側を全て削除"));
    ppLeftDel->setObjectName(QStringLiteral("ppLeftDel"));
    ppUnderDel = ppMenu->addAction(Utf8("この行から下側を全て削除"));
    ppUnderDel->setObjectName(QStringLiteral("ppUnderDel"));
    connect(ppLeftDel, &QAction::triggered, this, [this] { ppLeftDelClick(); });
    connect(ppUnderDel, &QAction::triggered, this, [this] { ppUnderDelClick(); });
    // The position arrives in viewport coordinates, so the viewport maps it, not the grid with its
    // headers.
    connect(sGridRdat, &QTableView::customContextMenuRequested, this,
            [this](const QPoint& pos) { ppMenu->popup(sGridRdat->viewport()->mapToGlobal(pos)); });

    row->addWidget(pnlRemKeyBase);
    row->addWidget(sGridRdat, 1);
}

// Items keep the order of LayoutsForDevice, because the list index is what SelectedLayoutCount
// looks a layout up by.
void KeyPanel::FillLayoutList()
{
    cmbRemKey->clear();
    for (const KeyLayout& layout : LayoutsForDevice(deviceKind))
        cmbRemKey->addItem(layout.name);
}

// Setting the index from code does not emit activated, so cmbRemKeyCloseUp does not run and no
// edit is recorded.
void KeyPanel::SelectLayoutFromCount()
{
    cmbRemKey->setCurrentIndex(LayoutIndexForCount(deviceKind, document_.RemKey()));
}

// With nothing selected the index passed on is -1; the caller accepts only a count above 0.
int KeyPanel::SelectedLayoutCount() const
{
    return LayoutCountAt(deviceKind, cmbRemKey->currentIndex());
}

// Places every button for the document's current layout, hiding those it does not use, and returns
// the client height that goes with it.
int KeyPanel::ArrangeKeypad(int topBarHeight, int statusBarHeight)
{
    const KeypadGeometry geometry = ArrangeKeypadGeometry(document_.RemKey(), kKeypadButtonWidth,
                                                          kKeypadButtonHeight, topBarHeight, statusBarHeight);
    for (int i = 0; i < kKeyCount; ++i) {
        QPushButton* button = BitBtn[static_cast<size_t>(i)];
        const KeypadButtonPlace& place = geometry.buttons[static_cast<size_t>(i)];
        button->setFixedWidth(place.width);
        button->move(place.left, place.top);
        button->setVisible(place.visible);
    }
    pnlRemKeyBase->setFixedWidth(geometry.panelWidth);
    // Centres the list over the keypad: in a panel 120 wide, a list of 64 starts at 28.
    cmbRemKey->move((geometry.panelWidth - cmbRemKey->width()) / 2, cmbRemKey->y());
    BitBtn[0]->setFocus();
    return geometry.clientHeight;
}

void KeyPanel::FocusKeyButton(int n)
{
    // A number outside the keypad is ignored, which keeps the array index in range.
    if (n >= 1 && n <= kKeyCount)
        BitBtn[static_cast<size_t>(n - 1)]->setFocus();
}

void KeyPanel::BitBtn01Click(int tag)
{
    // The column goes to 1 first, so the key is selected at its first step; tag 4 selects row 5.
    document_.SelectKeyColumn(1);
    document_.SelectKeyRow(tag + 1);
}

void KeyPanel::cmbRemKeyCloseUp()
{
    const int count = SelectedLayoutCount();
    if (count > 0 && !document_.Busy()) {
        // The state must be taken before SetRemKey, since RecordEdit receives it as the one
        // preceding the change.
        const TableDocument::KeyState before = document_.CurrentKeyState();
        document_.SetRemKey(count);
        document_.RecordEdit(QStringLiteral("Layout"), before);
    }
    // Emitted even when the document was busy and kept its layout, so the signal alone does not
    // prove a change.
    emit layoutChosen();
}

void KeyPanel::sGridRdatSelectCell(int c, int r)
{
    document_.SelectKeyCell(c, r);
}

void KeyPanel::ppLeftDelClick()
{
    // Runs without a question, unlike ppUnderDelClick.
    document_.DeleteStepsRightOfCurrent();
}

void KeyPanel::ppUnderDelClick()
{
    // Up to 560 steps at once: asked first.
    const int from = std::max(1, document_.CurrentKeyCell().r);
    // The first key is padded to two digits, so row 5 reads 05.
    const QString question = QStringLiteral("キー %1 から %2 までの全てのステップを削除します。よろしいですか？")
                                 .arg(from, 2, 10, QLatin1Char('0'))
                                 .arg(kKeyCount);
    // Enter and Escape keep the keys.
    if (!AskKeepingByDefault(Utf8("確認"), question))
        return;
    // Takes no row but works from the document's current cell, the same one the question was built
    // from.
    document_.DeleteKeysFromCurrentDown();
}
