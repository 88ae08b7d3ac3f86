#pragma once
// The remote setup window. For now it stands as an empty modal window.

#include <QDialog>

class TfrmSetup : public QDialog
{
public:
    explicit TfrmSetup(QWidget* parent = nullptr);
};

extern TfrmSetup* frmSetup;
