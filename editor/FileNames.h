#pragma once
// Path helpers for the table and layout files that lie side by side. Names found beside another
// file match in any letter case, as they would on Windows, where these files come from.

#include <QString>

// The path with the extension of its file name replaced by ext (which includes the dot); a file
// name without an extension gets ext appended.
QString ChangeFileExt(const QString& path, const QString& ext);

// The file name without its folder.
QString FileNamePart(const QString& path);

// The path itself when something exists there. Otherwise a file in the same folder whose name
// matches in any letter case ("x.vqx" or "X.VQX" for "x.VQX"); when several do, the one whose name
// comes first in code-unit order, so the choice is the same on every run. Without a match, the path
// as given.
QString FindFileAnyCase(const QString& path);

// The layout file that belongs to a table file: the table file's path with the extension ".VQX",
// found in any letter case.
QString LayoutPathBeside(const QString& tablePath);
