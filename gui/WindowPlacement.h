#pragma once
// Keeps every window of the tool inside the available area of the screen it opens on: each window
// is fitted as it is shown (a dialog centred over a window near the edge, a window larger than a
// small or scaled screen), and the main window again whenever it sizes itself to its keypad.

#include <QObject>

class QWidget;

// Fits window into its screen's available area now (FitWindowIntoScreen); nothing for a window
// without a screen.
void FitIntoScreen(QWidget* window);

// Fits each top-level window of the application when it is shown. One for the application.
class WindowPlacement : public QObject
{
  public:
    explicit WindowPlacement(QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
