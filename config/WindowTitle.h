#pragma once
// The main window's title, as desktop applications give it: the open table file's name, a "*"
// while it has unsaved edits, then the tool's own title and version ("living-room.Csv* —
// VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"). Without a file only an edited table is named
// ("Untitled*"). The model is never read back from this text.

#include <QString>

QString MainWindowTitle(const QString& applicationTitle, const QString& version, const QString& tableFile,
                        bool edited);
