// The command line of vqx-cli and its progress bar: parsing, usage errors and help texts.

#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"

namespace {

QStringList Args(const char* line)
{
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(CliOptions, ParsesCommandsArgumentsAndOptions)
{
    struct Case
    {
        const char* line;
        const char* command;
        const char* error; // a part of the usage error; nullptr when the line is good
    };
    const Case cases[] = {
        {"ports", "ports", nullptr},
        {"register t.Csv --layout k.VQX --confirm", "register", nullptr},
        {"register --port=/dev/ttyUSB0 t.Csv", "register", nullptr},
        {"register", "register", "usage: vqx-cli register"},
        {"register a.Csv b.Csv", "register", "usage: vqx-cli register"},
        {"fire-key 3", "fire-key", "usage: vqx-cli fire-key"},
        {"send Ver Kload --quiet 100", "send", nullptr},
        {"send", "send", "usage: vqx-cli send"},
        {"flash fw.hex --model V-QX-PLNW", "flash", nullptr},
        {"flash fw.hex --model V-QX-XX", "flash", "neither"},
        {"info --baud fast", "info", "not a number"},
        {"info --keys 71", "info", "not a number from 1 to 70"},
        {"info --port", "info", "--port needs a value"},
        {"info --colour", "info", "unknown option"},
        {"erase", "erase", "unknown command"},
        {"", "", "no command given"},
        {"send -- --json", "send", nullptr},
    };
    for (const Case& c : cases) {
        const CliParse parse = ParseCliOptions(Args(c.line));
        EXPECT_EQ(parse.options.command, QString::fromUtf8(c.command)) << c.line;
        if (c.error)
            EXPECT_TRUE(parse.error.contains(QString::fromUtf8(c.error)))
                << c.line << ": " << qPrintable(parse.error);
        else
            EXPECT_TRUE(parse.ok()) << c.line << ": " << qPrintable(parse.error);
    }
}

TEST(CliOptions, TakesValuesWhereTheyBelong)
{
    const CliParse parse =
        ParseCliOptions(Args("send --json Ver --port COM3 --baud 115200 --quiet=250 -- --raw"));
    ASSERT_TRUE(parse.ok()) << qPrintable(parse.error);
    const CliOptions& o = parse.options;
    EXPECT_EQ(o.arguments, QStringList({QStringLiteral("Ver"), QStringLiteral("--raw")}));
    EXPECT_EQ(o.port.value_or(QString()), QStringLiteral("COM3"));
    EXPECT_EQ(o.baud.value_or(0), 115200);
    EXPECT_EQ(o.quietMs, 250);
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.confirm);
    EXPECT_EQ(o.model, QStringLiteral("V-QX-HV55"));
}

TEST(CliOptions, EverySubcommandHasHelp)
{
    for (const char* command :
         {"ports", "info", "register", "read-back", "fire", "fire-key", "flash", "send"}) {
        for (const QStringList& args : {QStringList{QLatin1String(command), QStringLiteral("--help")},
                                        QStringList{QStringLiteral("help"), QLatin1String(command)}}) {
            const CliParse parse = ParseCliOptions(args);
            ASSERT_TRUE(parse.ok()) << command;
            EXPECT_TRUE(parse.options.help);
            EXPECT_TRUE(CliHelpText(parse.options.command)
                            .startsWith(QStringLiteral("usage: vqx-cli ") + QLatin1String(command)))
                << command;
        }
    }
    EXPECT_TRUE(CliHelpText(QString()).contains(QStringLiteral("Exit status")));
    EXPECT_TRUE(CliHelpText(QStringLiteral("erase")).isEmpty());
    EXPECT_EQ(ToolExecutableName(QStringLiteral("V-QX-PLNW")), QStringLiteral("vqx-tool-plnw"));
    EXPECT_EQ(ToolExecutableName(QStringLiteral("V-QX-HV55")), QStringLiteral("vqx-tool"));
}

TEST(CliOutput, ProgressBarFillsByShare)
{
    struct Case
    {
        qint64 done, total;
        const char* text;
    };
    const Case cases[] = {
        {0, 10, "[..........]   0 % x"},  {5, 10, "[#####.....]  50 % x"},
        {10, 10, "[##########] 100 % x"}, {12, 10, "[##########] 100 % x"}, // past the end stays full
        {-1, 10, "[..........]   0 % x"}, {3, 0, "[##########] 100 % x"},   // an unknown total counts as one
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressBarText(c.done, c.total, 10, QStringLiteral("x")), QString::fromUtf8(c.text))
            << c.done << "/" << c.total;
}

} // namespace
