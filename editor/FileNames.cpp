#include "editor/FileNames.h"

namespace {

qsizetype FileNameStart(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash + 1;
}

} // namespace

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype start = FileNameStart(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < start)
        return path + ext;
    return path.left(dot) + ext;
}

QString FileNamePart(const QString& path)
{
    return path.mid(FileNameStart(path));
}
