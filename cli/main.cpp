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
        Print(stderr, QStringLiteral("vqx-cli: %1\nTry \"vqx-cli --help\".\n").arg(parse.error));
        return kExitUsage;
    }
    const CliOptions& options = parse.options;
    if (options.help) {
        Print(stdout, CliHelpText(options.command));
        return kExitOk;
    }
    CliOutput output(options.json, isatty(STDOUT_FILENO) == 1);
    if (!CliInterrupt::Install())
        output.Error(QStringLiteral("Ctrl+C cannot be caught; it will end the program at once"));
    ApplyCliSettings(options, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    return RunCliCommand(options, output);
}
