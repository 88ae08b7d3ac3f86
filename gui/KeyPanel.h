#pragma once
// The key panel of the main window (pnlBase): the layout list and the keypad on a cream panel, and
// the key table grid with its pop-up menu of deletes. A view of the table document: choosing a
// key, a cell or a layout changes the document, and the grid and keypad follow it.

#include <array>

#include <QWidget>

#include "editor/KeyTable.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QTableView;
class TableDocument;

class KeyPanel : public QWidget
{
    Q_OBJECT

  public:
    KeyPanel(TableDocument& document, QWidget* parent);

    QWidget* pnlRemKeyBase = nullptr;
    QComboBox* cmbRemKey = nullptr;
    std::array<QPushButton*, kKeyCount> BitBtn{};
    QTableView* sGridRdat = nullptr;
    QMenu* ppMenu = nullptr;
    QAction* ppLeftDel = nullptr;
    QAction* ppUnderDel = nullptr;

    // The layouts the device model offers, and the one for the document's key count.
    void FillLayoutList();
    void SelectLayoutFromCount();
    // The key count of the selected layout; -1 when none is selected.
    int SelectedLayoutCount() const;
    // Places and shows the buttons of the document's key count; returns the client height the
    // window needs for them below a top bar and above a status bar of the given heights.
    int ArrangeKeypad(int topBarHeight, int statusBarHeight);
    void FocusKeyButton(int n);

    // Keypad button tag (0 to 69): step 1 of its key.
    void BitBtn01Click(int tag);
    // A layout chosen from the list: the document's key count, then layoutChosen.
    void cmbRemKeyCloseUp();
    // The grid's current cell moved (step c, key r).
    void sGridRdatSelectCell(int c, int r);
    void ppLeftDelClick();
    void ppUnderDelClick();

  signals:
    // The window rearranges the keypad for the new key count.
    void layoutChosen();

  private:
    TableDocument& document_;
};
