/*
 * Builds the tool part first, as that alone is the title of an unedited table without a name; a
 * path ending in a slash has no file name either.
 */
#include "config/WindowTitle.h"

#include <QFileInfo>

QString MainWindowTitle(const QString& applicationTitle, const QString& version, const QString& tableFile,
                        bool edited)
{
    const QString tool = QStringLiteral("%1 [ %2 ]").arg(applicationTitle, version);
    QString name = tableFile.isEmpty() ? QString() : QFileInfo(tableFile).fileName();
    if (name.isEmpty() && !edited)
        return tool;
    if (name.isEmpty())
        name = QStringLiteral("Untitled");
    return QStringLiteral("%1%2 \u2014 %3").arg(name, edited ? QStringLiteral("*") : QString(), tool);
}
