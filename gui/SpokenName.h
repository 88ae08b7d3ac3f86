#pragma once
// Names for screen readers of controls whose caption is a value or nothing at all (a grid, a
// combo box, an edit field, a numbered button).

#include <QString>

class QWidget;

// Gives control the name a screen reader says for it. A screen reader on Linux calls a combo box
// by its label, not by its accessible name (the box's own name is its current item), so a combo
// box gets a label as well, kept hidden because the designed screens have no room for one; an
// editable combo box's edit field, which takes the focus, is named too.
void SetSpokenName(QWidget* control, const QString& name);
