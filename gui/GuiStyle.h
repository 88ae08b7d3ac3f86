#pragma once
// The application's visual style. "Slate Classico" is a calm slate-grey palette of our own on
// Qt's Fusion style.

#include <QRgb>
#include <QString>

// Accent text colours readable on the style's slate window and buttons (at least 4.5:1): pale blue
// marks a button that is busy or starts an exchange, pale red a warning.
inline constexpr QRgb kAccentTextColour = 0xffcfe4ff;
inline constexpr QRgb kWarningTextColour = 0xffffd4cc;

// Applies the named style; false (and nothing changed) for a name it does not know.
bool TrySetStyle(const QString& name);
