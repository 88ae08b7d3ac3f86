#pragma once
// Whether the message box shows its whole text: the label holds the wrapped text, lies inside the
// client area and above the buttons.

#include <QString>

class TfrmMsgBox;

// Empty when the text is whole; otherwise what is cut, for a failure message.
QString BoxTextCut(const TfrmMsgBox& box);
