/*
 * Reads a command line into a ToolArguments record and builds the help and version texts. The
 * parser goes through the arguments once, left to right, and gives up at the first usage error.
 * The help and version question has its own scan that validates nothing, so it can say yes to a
 * command line the parser would reject. The functions share no state and print nothing; acting on
 * the results is left to the caller.
 */
#include "config/ToolArguments.h"

#include <QRegularExpression>

#include "config/Version.h"

namespace {

// Each number must have three or four digits: "1024x700" gives 1024 by 700, while "99x700" and
// "1024X700" give no value. The digit limit also keeps toInt within range.
std::optional<QSize> ParseSize(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{3,4})x(\d{3,4})$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

} // namespace

ToolArguments ParseToolArguments(const QStringList& args)
{
    ToolArguments parsed;
    // Returns a copy of parsed, so the options read before the error come back together with its
    // text.
    const auto fail = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Takes the next argument as the option's value, whatever it looks like, and moves i past
        // it: "--screenshot -x.png" names the file "-x.png". At the end of the list i stays put.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (!optionsEnded && (arg == QLatin1String("-h") || arg == QLatin1String("--help"))) {
            parsed.help = true;
        } else if (!optionsEnded && (arg == QLatin1String("-V") || arg == QLatin1String("--version"))) {
            parsed.version = true;
        } else if (!optionsEnded && arg == QLatin1String("--screenshot")) {
            const std::optional<QString> path = value();
            if (!path || path->isEmpty())
                return fail(QStringLiteral("--screenshot needs the name of a PNG file"));
            parsed.screenshot = *path;
        } else if (!optionsEnded && arg == QLatin1String("--size")) {
            const std::optional<QString> text = value();
            parsed.size = text ? ParseSize(*text) : std::nullopt;
            if (!parsed.size)
                return fail(QStringLiteral("--size needs WIDTHxHEIGHT, e.g. 1024x700"));
        } else if (!optionsEnded && arg == QLatin1String("--")) {
            // From here on an argument can only be a file name, so "-- -h" opens a file called
            // "-h".
            optionsEnded = true;
        } else if (!optionsEnded && arg.startsWith(u'-') && arg.size() > 1) {
            // A lone "-" is too short to be an option and goes on to the file name branch.
            return fail(QStringLiteral("unknown option %1").arg(arg));
        } else if (parsed.file.isEmpty()) {
            parsed.file = arg;
        } else {
            return fail(QStringLiteral("one table file at a time (%1)").arg(arg));
        }
    }
    return parsed;
}

// Stops at "--" as the parser does, because a "-h" behind it is a file name.
bool AsksHelpOrVersion(const QStringList& args)
{
    for (const QString& arg : args) {
        if (arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help") || arg == QLatin1String("-V") ||
            arg == QLatin1String("--version"))
            return true;
    }
    return false;
}

QString ToolHelpText(const QString& program, const QString& title)
{
    // Both texts go in with one arg call, so a "%1" inside program or title is not replaced in
    // turn.
    return QStringLiteral(
               "Usage: %1 [OPTION]... [FILE]\n"
               "%2: edit the key table and the transmit table of the device, keep them in files,\n"
               "register them into the device, pair remotes and update the firmware.\n"
               "\n"
               "FILE is a table file (*.Csv, first line \"V-QX7 Table File\"); it opens at start as\n"
               "File > Open does, with the layout file (*.VQX) beside it. Without FILE the table file\n"
               "used last opens.\n"
               "\n"
               "  -h, --help             show this help and exit\n"
               "  -V, --version          show the version and exit\n"
               "      --size WxH         open the main window at this size (e.g. 1024x700)\n"
               "      --screenshot PNG   save a picture of the main window once it has started and\n"
               "                         greeted the device, then quit\n"
               "\n"
               "Qt's own options (-platform, -style, ...) are understood as well.\n")
        .arg(program, title);
}

QString ToolVersionText(const QString& title)
{
    return QStringLiteral("%1 %2 (package %3)")
        .arg(title, QLatin1String(DesignedVersion()), QLatin1String(PackageVersion()));
}
