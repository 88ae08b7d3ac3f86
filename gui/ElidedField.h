#pragma once
// Shows a line edit's text elided in the middle while the edit has no focus and the text is wider
// than the field ("/dev/serial/by-id/usb-…-if00-port0"). A cover over the field, not a change of
// its text: what is read, typed and sent stays whole. The full text is the tooltip of tipOwner.

#include <QLabel>

class QLineEdit;

class ElidedFieldCover : public QLabel
{
  public:
    ElidedFieldCover(QLineEdit* field, QWidget* tipOwner);

    // Follows the field's text, focus and size.
    void Update();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLineEdit* field_;
    QWidget* tipOwner_;
};
