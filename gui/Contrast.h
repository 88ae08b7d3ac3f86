#pragma once
// Contrast between a text colour and its background, as the WCAG 2 formula gives it: from 1 (the
// same colour) to 21 (black on white). Body text needs at least kMinTextContrast.

class QColor;

inline constexpr double kMinTextContrast = 4.5;

// The relative luminance of colour, 0 (black) to 1 (white); alpha is ignored.
double RelativeLuminance(const QColor& colour);

// The contrast ratio of two colours, the lighter one's over the darker one's.
double ContrastRatio(const QColor& a, const QColor& b);
