#pragma once
// How much of one line a log shows. Reply lines can be 8193 bytes of junk, and a table file can
// hold a cell of megabytes; a log line is for reading, so it shows the start and says how much
// was left out.

#include <QString>

// Characters of one line a log shows at most; real reply lines are far shorter.
inline constexpr qsizetype kLogLineShownChars = 1024;

// line itself when it is short enough, otherwise its first kLogLineShownChars characters
// followed by " ... (N more characters)".
QString ClipLogLine(const QString& line);
