#pragma once
// The pop-up action panel: a small borderless window that drops open beside a grid cell and offers
// one group of choices with a confirming button. Its tag selects the group; the device-ID group
// (tag 4) offers Pause, Resume and Delete for a paired remote. exec() gives 1 when "Set" was
// pressed (Enter right after opening presses it) and 2 for "X", Escape or closing by code; the
// caller reads the chosen radio button and carries the choice out.

#include <QDialog>

class QFrame;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QToolButton;

class TfrmPopupMenu : public QDialog
{
    Q_OBJECT

  public:
    // The group that shows only the device-ID choices.
    static constexpr int kDeviceIdGroup = 4;

    explicit TfrmPopupMenu(QWidget* parent = nullptr);
    ~TfrmPopupMenu() override;

    QFrame* pnlBase = nullptr;
    QToolButton* btnClose = nullptr;
    QGroupBox* gboxDev = nullptr;
    QRadioButton* rbPause = nullptr;
    QRadioButton* rbResume = nullptr;
    QRadioButton* rbDelete = nullptr;
    QPushButton* btnDevID = nullptr;

    int tag = 0;

    void FormShow();
    void btnDevIDClick();
    void btnCloseClick();

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void PlaceCloseButton();
};

// The panel the whole tool shares; created at start-up by the application.
extern TfrmPopupMenu* frmPopupMenu;
