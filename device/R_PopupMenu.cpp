/*
 * Builds a bare dialog that carries only its object name.
 */
#include "device/R_PopupMenu.h"

TfrmPopupMenu* frmPopupMenu = nullptr;

TfrmPopupMenu::TfrmPopupMenu(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPopupMenu"));
}
