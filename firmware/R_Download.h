#pragma once
// The firmware update window. For now it stands as an empty modal window; creating it announces
// the boot loader's name to the reply routing.

#include <QDialog>

class TfrmDownload : public QDialog
{
public:
    explicit TfrmDownload(QWidget* parent = nullptr);
};

extern TfrmDownload* frmDownload;
