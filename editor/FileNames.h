#pragma once
// Path helpers for the table and layout files that lie side by side.

#include <QString>

// The path with the extension of its file name replaced by ext (which includes the dot); a file
// name without an extension gets ext appended.
QString ChangeFileExt(const QString& path, const QString& ext);

// The file name without its folder.
QString FileNamePart(const QString& path);
