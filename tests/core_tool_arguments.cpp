// The window programs' command line: a table file, the help and the version, a size and a
// screenshot, and what is refused.

#include <gtest/gtest.h>

#include "config/ToolArguments.h"
#include "config/Version.h"

// Feeds fixed argument lists to ParseToolArguments and compares the returned fields, then asks
// AsksHelpOrVersion about similar lists and checks the wording of the version and help texts. The
// parser reports a refused list through a non-empty error text, and the caller has to look at that
// before using the other fields. Both functions treat "--" as the end of the options.
TEST(ToolArguments, EachForm)
{
    struct Case
    {
        QStringList args;
        bool help, version;
        QString file, screenshot;
        std::optional<QSize> size;
        bool error;
    };
    const Case cases[] = {
        {{}, false, false, {}, {}, {}, false},
        {{"living-room.Csv"}, false, false, "living-room.Csv", {}, {}, false},
        {{"--help"}, true, false, {}, {}, {}, false},
        {{"-h", "x.Csv"}, true, false, "x.Csv", {}, {}, false},
        {{"--version"}, false, true, {}, {}, {}, false},
        {{"-V"}, false, true, {}, {}, {}, false},
        {{"--size", "1024x700", "--screenshot", "a.png", "t.Csv"}, false, false, "t.Csv", "a.png", QSize(1024, 700), false},
        // A file whose name starts with a dash, after "--".
        {{"--", "-odd.Csv"}, false, false, "-odd.Csv", {}, {}, false},
        {{"--size", "big"}, false, false, {}, {}, {}, true},
        {{"--size"}, false, false, {}, {}, {}, true},
        {{"--screenshot"}, false, false, {}, {}, {}, true},
        {{"--frobnicate"}, false, false, {}, {}, {}, true},
        {{"a.Csv", "b.Csv"}, false, false, "a.Csv", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ToolArguments parsed = ParseToolArguments(c.args);
        EXPECT_EQ(!parsed.error.isEmpty(), c.error) << parsed.error.toStdString();
        // After a refusal the remaining fields carry no promise, so they are not compared. The row
        // with a.Csv and b.Csv names a file, yet only its error is checked.
        if (c.error)
            continue;
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.file, c.file);
        EXPECT_EQ(parsed.screenshot, c.screenshot);
        EXPECT_EQ(parsed.size, c.size);
    }
}

TEST(ToolArguments, HelpAndVersionAreAnsweredBeforeAnyWindow)
{
    EXPECT_TRUE(AsksHelpOrVersion({"--help"}));
    // The option counts after a file name too, so its position in the list does not matter.
    EXPECT_TRUE(AsksHelpOrVersion({"x.Csv", "-V"}));
    EXPECT_FALSE(AsksHelpOrVersion({"x.Csv"}));
    EXPECT_FALSE(AsksHelpOrVersion({"--", "--help"})) << "a file named --help";

    const QString version = ToolVersionText(QStringLiteral("VESKAL V-QX-HV55 Tool"));
    EXPECT_EQ(version, QStringLiteral("VESKAL V-QX-HV55 Tool 20211120 (package %1)").arg(PackageVersion()));
    // The date in the expected text is written out by hand; this ties it to the package version,
    // which has to begin with the same 20211120.
    EXPECT_TRUE(QString::fromLatin1(PackageVersion()).startsWith(QStringLiteral("20211120+r")));
    const QString help = ToolHelpText(QStringLiteral("vqx-tool"), QStringLiteral("VESKAL V-QX-HV55 Tool"));
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: vqx-tool [OPTION]... [FILE]")));
    for (const char* option : {"--help", "--version", "--size", "--screenshot"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}
