/*
 * Bounds a line's length in UTF-16 units, before the suffix is added.
 */
#include "base/LogText.h"

QString ClipLogLine(const QString& line)
{
    if (line.size() <= kLogLineShownChars)
        return line;
    qsizetype cut = kLogLineShownChars;
    // Never split a surrogate pair.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    // Counts from cut, so a held-back surrogate is included.
    return line.left(cut) + QStringLiteral(" ... (%1 more characters)").arg(line.size() - cut);
}
