/*
 * Creates an empty dialog and a global pointer that starts null.
 */
#include "setup/R_Setup.h"

TfrmSetup* frmSetup = nullptr;

TfrmSetup::TfrmSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSetup"));
}
