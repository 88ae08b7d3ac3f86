#pragma once
// The main window's button bar (pnlTop): register and the entry test on the left, Layout Set over
// the transmit panel's right edge, and on the right the Wait box, the key step test and read back.
// The window connects the buttons; the bar only places them.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class TopBar : public QWidget
{
  public:
    explicit TopBar(QWidget* parent);

    QPushButton* btnTableWrite = nullptr;
    QPushButton* btnTdatTest = nullptr;
    QPushButton* btnLayout = nullptr;
    QPushButton* btnWait = nullptr;
    QLineEdit* edtWct = nullptr;
    QLabel* lblWctUnit = nullptr;
    QPushButton* btnRdatTest = nullptr;
    QPushButton* btnTableRead = nullptr;

    // Layout Set ends where the transmit panel does, as long as that leaves it clear of the
    // right-hand group (a narrow window); it never goes under the left-hand buttons.
    void PlaceLayoutButton(int leftPanelWidth);

  protected:
    // The right-hand group stays anchored to the right edge.
    void resizeEvent(QResizeEvent* event) override;

  private:
    void PlaceLayoutButton();

    int leftPanelWidth_ = 0;
    int rightGroupLeft_ = 0;
};
