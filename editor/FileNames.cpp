/*
 * Handles paths as plain text, cutting the file name off after the last slash or backslash. The
 * layout lookup swaps the extension first and only then searches the folder, so its result can
 * name a file that does not exist.
 */
#include "editor/FileNames.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

qsizetype FileNameStart(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash + 1;
}

constexpr char kLayoutExt[] = ".VQX";

} // namespace

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype start = FileNameStart(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the name belongs to a folder: in "a.b/x" the dot is at 1 and the name starts at
    // 4.
    if (dot < start)
        return path + ext;
    return path.left(dot) + ext;
}

QString FileNamePart(const QString& path)
{
    return path.mid(FileNameStart(path));
}

QString FindFileAnyCase(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.exists())
        return path;
    const QString name = info.fileName();
    QDir folder = info.dir();
    QStringList matches;
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            matches.append(entry);
    }
    if (matches.isEmpty())
        return path;
    std::sort(matches.begin(), matches.end());
    // Only the name changes; the folder keeps the caller's spelling.
    return path.left(path.size() - name.size()) + matches.constFirst();
}

QString LayoutPathBeside(const QString& tablePath)
{
    return FindFileAnyCase(ChangeFileExt(tablePath, QLatin1String(kLayoutExt)));
}
