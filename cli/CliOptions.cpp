/*
 * Turns the argument list into a CliOptions or one usage error, and builds the help texts.
 * ParseCliOptions walks the arguments once and sorts them into command, plain arguments, flags and
 * options with a value; the first error ends the walk. Checks that need the whole line, such as
 * --quiet against --verbose or the argument count, come after it and run only while no error is
 * set. The table kCommands serves both the argument check and the help.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <array>

#include "config/DeviceModel.h"
#include "config/Version.h"
#include "link/Framing.h"

namespace {

// One row per command. The argument counts leave out the command name itself: fire-key has 2 and
// 2, for KEY and STEP.
struct CommandEntry
{
    const char* name;
    int minArgs;
    int maxArgs; // -1: any number
    const char* synopsis;
    const char* description;
    // Must be "" when there are none, not null: CliHelpText reads its first character to decide on
    // the "Options:" heading.
    const char* ownOptions; // help lines of the options only this command takes
};

// The general help lists the commands in this order. The array size has to follow the number of
// rows: a size too large would leave rows with null strings, which FindCommand and the help would
// then read.
constexpr std::array<CommandEntry, 8> kCommands = {{
    {"ports", 0, 0, "vqx-cli ports [OPTIONS]",
     "Lists the candidate serial ports, one per line, probes each with \"V\" as the port search\n"
     "does and shows the identification line of every port that answers as the device.\n"
     "Exit 0 when a port answered, 3 when none did.",
     ""},
    {"info", 0, 0, "vqx-cli info [OPTIONS]", "Prints the device's identification line (its answer to \"V\").",
     ""},
    {"register", 1, 1, "vqx-cli register TABLE.Csv [--layout FILE.VQX] [--no-verify] [--confirm] [OPTIONS]",
     "Registers the key table and every used transmit entry into the device, as the register\n"
     "button does, after checking that the device answers as the model. Every line must be\n"
     "acknowledged by its own answer; then the key table is read back and compared with what was\n"
     "sent, key by key. Only then is the key table written to the layout file beside TABLE (not\n"
     "with --layout). Exit 1 names the line that went unanswered or the key that came back\n"
     "different, and says what the device now holds.",
     "  --layout FILE   the key table to register (default: the .VQX file beside TABLE); with it,\n"
     "                  no layout file is written\n"
     "  --no-verify     do not read the key table back after the register\n"
     "  --confirm       ask before starting (y/N on the terminal)\n"},
    {"read-back", 1, 1, "vqx-cli read-back OUT.VQX [--keys N] [--confirm] [OPTIONS]",
     "Reads the key table from the device and writes it to OUT as a layout file, after checking\n"
     "that the device answers as the model. A read that misses a key (named on stderr) fails and\n"
     "leaves OUT as it was.",
     "  --keys N        the key count written into the layout file (default: the tool's layout)\n"
     "  --confirm       ask before starting (y/N on the terminal)\n"},
    {"fire", 1, 1, "vqx-cli fire ENTRY [--table FILE.Csv] [OPTIONS]",
     "Test-fires transmit entry ENTRY (1 to 200): its field lines, then \"Twf:\". The entry's\n"
     "Result cell must not be empty. Exit 1 when the device did not acknowledge every line.",
     "  --table FILE    the table file (default: the tool's current table file)\n"},
    {"fire-key", 2, 2, "vqx-cli fire-key KEY STEP [--layout FILE.VQX] [OPTIONS]",
     "Test-fires step STEP (1 to 8) of key KEY (1 to 70): \"Twt:\" with the step's entry and F count.\n"
     "A step that names no entry 1 to 200, or an F count that is not 00 to 99, is refused (exit 2)\n"
     "and nothing is sent. Exit 1 when the device does not acknowledge the command.",
     "  --layout FILE   the key table (default: the .VQX file beside the tool's current table file)\n"},
    {"flash", 1, 1, "vqx-cli flash FIRMWARE.hex [--loader-timeout S] [--confirm] [OPTIONS]",
     "Checks every record of the HEX file, then updates the firmware through the boot loader.\n"
     "A file that fails the check is refused before anything is sent.",
     "  --loader-timeout S  how long the boot loader may take to ask for the file (default 60)\n"
     "  --confirm       ask before starting (y/N on the terminal)\n"},
    {"send", 1, -1, "vqx-cli send TEXT... [--reply-wait MS] [OPTIONS]",
     "Sends each TEXT as one command and prints the reply lines until MS milliseconds pass\n"
     "without one. An empty TEXT is refused before anything is sent (exit 2); exit 1 when a TEXT\n"
     "got neither an acknowledgement nor a reply line.",
     "  --reply-wait MS the time without a reply line that ends the replies (default 500)\n"},
}};

// Shown in the general help and in that of each command. The text is separate from the option
// lists the parser uses, so a new common option has to be entered in both.
constexpr char kCommonOptions[] =
    "  --port NAME     the serial port (COMn or a device path); without it the tool's port is used\n"
    "                  and searched for when it does not open (register, read-back and flash also\n"
    "                  search when the device there does not answer)\n"
    "  --baud N        the bit rate: 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 76800\n"
    "                  or 115200 (default: the tool's setting)\n"
    "  --model NAME    V-QX-HV55 (default) or V-QX-PLNW; also picks the tool's settings file\n"
    "  --settings FILE the settings file to take the defaults from (read only)\n"
    "  --json          one JSON object per line on stdout: events, then the result\n"
    "  -q, --quiet     errors only: no progress, no step lines, no JSON events; the result stays\n"
    "  -v, --verbose   also every line on the wire, on stderr: \"> \" sent, \"< \" received\n"
    "  -V, --version   print the version and exit\n"
    "  -h, --help      this help\n";

constexpr char kStreams[] =
    "The result goes to stdout. Errors go to stderr; so do progress and step lines, and only\n"
    "when stderr is a terminal.\n";

constexpr char kExitStatuses[] =
    "Exit status: 0 success, 1 the device failed or refused, 2 usage or a bad input file,\n"
    "3 no device or a port error, 130 interrupted (Ctrl+C; 143 SIGTERM, 129 SIGHUP),\n"
    "141 stdout was closed.\n";

// Compares the exact name, case included. The result points into kCommands and so stays valid for
// the whole run; it is null for an unknown or empty name.
const CommandEntry* FindCommand(const QString& name)
{
    for (const CommandEntry& entry : kCommands) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

// An option listed here also needs a branch in TakeValueOption; without one its value would be
// read and dropped. The options of all commands stand together, and the parser accepts each of
// them with any command.
constexpr std::array<const char*, 9> kValueOptions = {"--port",     "--baud",       "--model",
                                                      "--settings", "--layout",     "--table",
                                                      "--keys",     "--reply-wait", "--loader-timeout"};

bool IsValueOption(const QString& name)
{
    return std::any_of(kValueOptions.begin(), kValueOptions.end(),
                       [&](const char* option) { return name == QLatin1String(option); });
}

// Where the value of an option goes (IsValueOption).
void TakeValueOption(const QString& name, const QString& value, CliOptions& options, QString& error)
{
    // Reads value as a decimal integer in the range, both ends included; otherwise it sets error
    // and returns nothing. For --keys, "70" gives 70, while "71", "7x" and an empty value are
    // refused. toInt also clears ok for a number too large for an int.
    const auto number = [&](int minimum, int maximum) -> std::optional<int> {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < minimum || n > maximum) {
            error = QStringLiteral("%1: \"%2\" is not a number from %3 to %4")
                        .arg(name, value)
                        .arg(minimum)
                        .arg(maximum);
            return std::nullopt;
        }
        return n;
    };
    if (name == QLatin1String("--port")) {
        options.port = value;
    } else if (name == QLatin1String("--baud")) {
        // The link would run any other rate at its fallback rate, not at the one asked for.
        options.baud = number(1, 4000000);
        // A number in the range still has to be a rate the link supports. If it is not, baud is
        // emptied again, so that the refused rate does not stay in the options.
        if (options.baud && !IsSupportedBaudRate(*options.baud)) {
            error = QStringLiteral("--baud: %1 is not a bit rate the port supports").arg(value);
            options.baud.reset();
        }
    } else if (name == QLatin1String("--model")) {
        // The comparison is exact: "v-qx-hv55" in lower case is refused.
        if (value != QLatin1String(kModelHv55) && value != QLatin1String(kModelPlnw))
            error = QStringLiteral("--model: \"%1\" is neither %2 nor %3").arg(value, kModelHv55, kModelPlnw);
        options.model = value;
    } else if (name == QLatin1String("--settings")) {
        options.settingsPath = value;
    } else if (name == QLatin1String("--layout")) {
        options.layout = value;
    } else if (name == QLatin1String("--table")) {
        options.table = value;
    } else if (name == QLatin1String("--keys")) {
        options.keys = number(1, 70);
    } else if (name == QLatin1String("--reply-wait")) {
        // A refused number leaves the value held so far, since this field is a plain int with no
        // unset state; the error alone tells that the input was bad.
        options.replyWaitMs = number(0, 600000).value_or(options.replyWaitMs);
    } else if (name == QLatin1String("--loader-timeout")) {
        options.loaderTimeoutS = number(1, 3600).value_or(options.loaderTimeoutS);
    }
}

// -q and -v as given; they are checked against each other once the whole line is read.
struct Flags
{
    bool quiet = false;
    bool verbose = false;
};

bool IsFlagOption(const QString& name)
{
    // Long and short forms are separate entries, and each needs its branch in TakeFlagOption.
    // Short flags cannot be joined: "-qv" matches none of these and ends as an unknown option.
    static constexpr std::array<const char*, 11> kFlags = {"--json",    "--confirm", "--help", "-h",
                                                           "--quiet",   "-q",        "--verbose", "-v",
                                                           "--version", "-V",        "--no-verify"};
    return std::any_of(kFlags.begin(), kFlags.end(),
                       [&](const char* flag) { return name == QLatin1String(flag); });
}

void TakeFlagOption(const QString& name, CliOptions& options, Flags& flags)
{
    // shortName is null for a flag that has a long form only, so it is tested before it is
    // compared.
    const auto is = [&](const char* longName, const char* shortName) {
        return name == QLatin1String(longName) || (shortName && name == QLatin1String(shortName));
    };
    if (is("--json", nullptr))
        options.json = true;
    else if (is("--confirm", nullptr))
        options.confirm = true;
    else if (is("--no-verify", nullptr))
        options.verify = false;
    else if (is("--help", "-h"))
        options.help = true;
    else if (is("--quiet", "-q"))
        flags.quiet = true;
    else if (is("--verbose", "-v"))
        flags.verbose = true;
    else if (is("--version", "-V"))
        options.version = true;
}

bool IsDigits(const QString& text)
{
    // The test for empty is needed because all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// Returns the usage error, or an empty string when the count fits. For register (1 and 1) both a
// missing TABLE and a second one give the usage line; for send the maximum of -1 switches the
// upper limit off.
QString CheckArgumentCount(const CliOptions& options)
{
    const CommandEntry* entry = FindCommand(options.command);
    if (!entry)
        return QStringLiteral("unknown command \"%1\"").arg(options.command);
    const qsizetype count = options.arguments.size();
    if (count < entry->minArgs || (entry->maxArgs >= 0 && count > entry->maxArgs))
        return QStringLiteral("usage: %1").arg(QLatin1String(entry->synopsis));
    return QString();
}

} // namespace

CliParse ParseCliOptions(const QStringList& args)
{
    CliParse parse;
    CliOptions& options = parse.options;
    options.model = QLatin1String(kModelHv55);
    const qsizetype argumentsOnly = args.indexOf(QStringLiteral("--"));
    // Looked up ahead of the walk, because the walk stops at the first error and would miss a
    // --json that comes later, as in "info --bad --json".
    parse.jsonRequested =
        args.mid(0, argumentsOnly < 0 ? args.size() : argumentsOnly).contains(QStringLiteral("--json"));
    Flags flags;
    // "--quiet 100": --quiet once took the reply time, so an old script would now send "100".
    bool quietBeforeNumber = false;
    // Set by "--": from there on each argument is plain text even with a leading dash, as in "send
    // -- -5".
    bool onlyArguments = false;
    for (qsizetype i = 0; i < args.size() && parse.ok(); ++i) {
        const QString& arg = args[i];
        if (onlyArguments || !arg.startsWith(QLatin1String("-")) || arg == QLatin1String("-")) {
            // The first plain argument is the command, wherever the options stand: "--json info"
            // and "info --json" parse alike.
            if (options.command.isEmpty())
                options.command = arg;
            else
                options.arguments << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyArguments = true;
            continue;
        }
        QString name = arg;
        std::optional<QString> inlineValue;
        // Splits at the first "=" only: "--table=a=b.Csv" gives --table and "a=b.Csv". "--port="
        // gives an empty value, which still counts as given.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            name = arg.left(eq);
            inlineValue = arg.mid(eq + 1);
        }
        if (IsFlagOption(name)) {
            if (inlineValue) {
                parse.error = QStringLiteral("%1 takes no value").arg(name);
                break;
            }
            TakeFlagOption(name, options, flags);
            // Only the long form directly followed by a separate argument of digits counts. The
            // number is not consumed here; the next turn reads it as a plain argument.
            if (arg == QLatin1String("--quiet") && i + 1 < args.size() && IsDigits(args[i + 1]))
                quietBeforeNumber = true;
            continue;
        }
        if (!IsValueOption(name)) {
            parse.error = QStringLiteral("unknown option \"%1\"").arg(name);
            break;
        }
        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like, a leading dash included.
            // Stepping i keeps it from being read a second time.
            value = args[++i];
        } else {
            parse.error = QStringLiteral("%1 needs a value").arg(name);
            break;
        }
        TakeValueOption(name, value, options, parse.error);
    }
    if (parse.ok() && flags.quiet && flags.verbose)
        parse.error = QStringLiteral("--quiet and --verbose cannot be used together");
    // In "send --quiet 100" the 100 would be taken as a text to send, so the line is refused.
    // "send --quiet -- 100" passes, because "--" and not a number follows the flag.
    if (parse.ok() && quietBeforeNumber && options.command == QLatin1String("send"))
        parse.error =
            QStringLiteral("--quiet takes no value; the time that ends the replies is --reply-wait MS "
                           "(to send a number after --quiet, put -- before it)");
    // Set even when there is an error, from the flags read up to that point. With both flags
    // given, quiet wins.
    options.verbosity = flags.quiet     ? CliVerbosity::Quiet
                        : flags.verbose ? CliVerbosity::Verbose
                                        : CliVerbosity::Normal;
    // "help COMMAND" is "COMMAND --help".
    if (parse.ok() && options.command == QLatin1String("help")) {
        // value(0) gives an empty string when nothing follows, so "help" alone leads to the
        // general help. Further arguments are dropped: "help fire x" becomes "fire --help".
        options.command = options.arguments.value(0);
        options.arguments.clear();
        options.help = true;
    }
    // Neither of these needs a command or its arguments: "register --help" is good without a
    // TABLE.
    const bool runsNoCommand = options.help || options.version;
    if (parse.ok() && options.command.isEmpty() && !runsNoCommand)
        parse.error = QStringLiteral("no command given");
    // A command that is named must exist even with --help or --version, so "help nosuch" is a
    // usage error.
    if (parse.ok() && !options.command.isEmpty() && !FindCommand(options.command))
        parse.error = QStringLiteral("unknown command \"%1\"").arg(options.command);
    if (parse.ok() && !runsNoCommand)
        parse.error = CheckArgumentCount(options);
    return parse;
}

QString CliHelpText(const QString& command)
{
    if (command.isEmpty()) {
        QString text = QStringLiteral("usage: vqx-cli COMMAND [ARGUMENTS] [OPTIONS]\n\n"
                                      "The device operations of the VESKAL tool from a command line.\n\n"
                                      "Commands:\n");
        for (const CommandEntry& entry : kCommands)
            text += QStringLiteral("  %1\n").arg(QLatin1String(entry.synopsis));
        text +=
            QStringLiteral("\n\"vqx-cli COMMAND --help\" tells more of each.\n\nOptions of every command:\n");
        return text + QLatin1String(kCommonOptions) + QLatin1Char('\n') + QLatin1String(kStreams) +
               QLatin1Char('\n') + QLatin1String(kExitStatuses);
    }
    const CommandEntry* entry = FindCommand(command);
    if (!entry)
        return QString();
    QString text = QStringLiteral("usage: %1\n\n%2\n\n")
                       .arg(QLatin1String(entry->synopsis), QString::fromUtf8(entry->description));
    if (*entry->ownOptions)
        text += QStringLiteral("Options:\n") + QLatin1String(entry->ownOptions) + QLatin1Char('\n');
    return text + QStringLiteral("Options of every command:\n") + QLatin1String(kCommonOptions) +
           QLatin1Char('\n') + QLatin1String(kStreams) + QLatin1Char('\n') + QLatin1String(kExitStatuses);
}

QString CliVersionText()
{
    return QStringLiteral("vqx-cli %1 (package %2)")
        .arg(QLatin1String(DesignedVersion()), QLatin1String(PackageVersion()));
}

QString ToolExecutableName(const QString& model)
{
    return ToolExecutableFor(model);
}
