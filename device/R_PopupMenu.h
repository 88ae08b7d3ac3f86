#pragma once
// The pop-up action panel of the device-ID list. For now it stands as an empty modal window.

#include <QDialog>

class TfrmPopupMenu : public QDialog
{
public:
    explicit TfrmPopupMenu(QWidget* parent = nullptr);
};

extern TfrmPopupMenu* frmPopupMenu;
