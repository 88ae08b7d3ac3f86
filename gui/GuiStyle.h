#pragma once
// The application's visual style. "Slate Classico" is a calm slate-grey palette of our own on
// Qt's Fusion style.

#include <QString>

// Applies the named style; false (and nothing changed) for a name it does not know.
bool TrySetStyle(const QString& name);
