// vqx-cli: the tool's device operations from a command line, for scripts and production lines:
// port search, identification, register, read back, test fires, typed commands and the firmware
// update, run by the same sequences as the windows. Needs no display.

#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>

#include "cli/CliCommands.h"
#include "cli/CliInterrupt.h"
#include "cli/CliLink.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliWireTap.h"

namespace {

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const CliParse parse = ParseCliOptions(QCoreApplication::arguments().mid(1));
    if (!parse.ok()) {
        CliOutput output(parse.jsonRequested, CliVerbosity::Normal, false);
        output.Error(parse.error);
        Print(stderr, QStringLiteral("Try \"vqx-cli --help\".\n"));
        // A script that asked for JSON gets its result line for a bad command line too.
        return parse.jsonRequested ? output.Finish(QStringLiteral("usage"), kExitUsage, QString())
                                   : kExitUsage;
    }
    const CliOptions& options = parse.options;
    if (options.version) {
        Print(stdout, CliVersionText() + QLatin1Char('\n'));
        return kExitOk;
    }
    if (options.help) {
        Print(stdout, CliHelpText(options.command));
        return kExitOk;
    }
    CliOutput output(options.json, options.verbosity, isatty(STDERR_FILENO) == 1);
    if (output.Verbose())
        SetWireLog([&output](const QString& line) { output.Wire(line); });
    if (!CliInterrupt::Install())
        output.Error(QStringLiteral("Ctrl+C cannot be caught; it will end the program at once"));
    ApplyCliSettings(options, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    const int exit = RunCliCommand(options, output);
    SetWireLog(nullptr);
    return exit;
}
