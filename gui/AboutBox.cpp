/*
 * Puts together the About text, the box that shows it and the tool's icon; ShowAbout uses the
 * other two.
 */
#include "gui/AboutBox.h"

#include <QMessageBox>

#include "config/Version.h"

QString AboutText(const QString& title)
{
    // Fills all places in one arg call, so a "%2" in title stays text; the two Qt versions are
    // those of build and run time.
    return QStringLiteral("%1\n\nVersion %2 (package %3)\nPublished under the MIT licence.\n"
                          "Built with Qt %4, running on Qt %5.")
        .arg(title, QLatin1String(DesignedVersion()), QLatin1String(PackageVersion()),
             QLatin1String(QT_VERSION_STR), QLatin1String(qVersion()));
}

void ShowAbout(QWidget* parent, const QString& title)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About"), AboutText(title), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("frmAbout"));
    box.setIconPixmap(ToolIcon().pixmap(64, 64));
    box.exec();
}

QIcon ToolIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vqx-tool-%1.png").arg(size), QSize(size, size));
    return icon;
}
