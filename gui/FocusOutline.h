#pragma once
// A clear mark around the control that has the keyboard focus, in every window of the tool: a
// 2-px outline just outside the control, in a colour that stands out at least 3:1 against the
// window around it (the style's own focus frame is a faint 1-px line). The outline is a widget of
// its own laid over the control's parent, so it changes nothing in the control's look and takes no
// mouse input.

#include <QColor>
#include <QObject>
#include <QPointer>

class QWidget;

// The outline's colour over background: dark blue on light windows, amber on dark ones.
QColor FocusOutlineColour(const QColor& background);

class FocusOutline : public QObject
{
  public:
    explicit FocusOutline(QObject* parent = nullptr);
    ~FocusOutline() override;

    // The control outlined now; none while the focus is in a menu, a pop-up or nowhere.
    QWidget* Outlined() const { return target_; }
    // The outline itself (tests): shown, placed and coloured.
    QWidget* Frame() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Follow(QWidget* focused);
    void Place();

    QPointer<QWidget> target_;
    QPointer<QWidget> frame_;
};
