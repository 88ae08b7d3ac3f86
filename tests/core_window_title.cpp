// The main window's title: the table file's name and its unsaved mark before the tool's own title.

#include <gtest/gtest.h>

#include "config/WindowTitle.h"

TEST(MainWindowTitle, NamesTheFileAndMarksUnsavedEdits)
{
    const QString tool = QStringLiteral("VESKAL V-QX-HV55 Tool");
    const QString version = QStringLiteral("Ver.20211120");
    const struct
    {
        const char* file;
        bool edited;
        const char* title;
    } cases[] = {
        {"", false, "VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"},
        {"", true, "Untitled* \u2014 VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"},
        {"/home/tech/Dat/living-room.Csv", false, "living-room.Csv \u2014 VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"},
        {"/home/tech/Dat/living-room.Csv", true, "living-room.Csv* \u2014 VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"},
        // Only the name: a folder that names another model changes nothing.
        {"/srv/V-QX-PLNW/居間.Csv", true, "居間.Csv* \u2014 VESKAL V-QX-HV55 Tool [ Ver.20211120 ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(MainWindowTitle(tool, version, QString::fromUtf8(c.file), c.edited), QString::fromUtf8(c.title));
    }
}
