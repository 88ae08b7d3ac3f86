// vqx-sim: runs the device simulator on a pseudo-terminal until interrupted, for demos, training and
// trying the tool without hardware; also points the tool's settings file at a port.

#include <cstdio>
#include <optional>

#include <signal.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "sim/DeviceSimulator.h"
#include "sim/SimProtocol.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: vqx-sim --link PATH [--model V-QX-HV55|V-QX-PLNW] [--delimiter CRLF|CR|LF|ETX|NONE]\n"
    "               [--stx] [--pace BAUD] [--verbose]\n"
    "       vqx-sim --set-port INI_PATH PORT\n"
    "\n"
    "  --link PATH       the path the tool opens as its port; a link to the pseudo-terminal\n"
    "  --model NAME      the model to answer as (default V-QX-HV55)\n"
    "  --delimiter WORD  how command lines end (default CRLF); NONE: after 50 ms of quiet\n"
    "  --stx             commands start with STX; an STX inside a line starts a new one\n"
    "  --pace BAUD       send at about the speed of a real line at BAUD bit/s\n"
    "  --verbose         print every received command line\n"
    "  --set-port        write PORT as the port name into the tool's settings file INI_PATH\n";

struct RunArguments
{
    DeviceSimulator::Options options;
    bool verbose = false;
};

int Usage(const QString& problem)
{
    std::fprintf(stderr, "vqx-sim: %s\n\n%s", qPrintable(problem), kUsage);
    return kExitUsage;
}

// Printable ASCII as it is, every other byte as <XX>.
QByteArray RenderLine(const QByteArray& line)
{
    QByteArray text;
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            text.append(c);
        else
            text.append('<')
                .append(QByteArray::number(byte, 16).rightJustified(2, '0').toUpper())
                .append('>');
    }
    return text;
}

// Fills args from the command line; returns a message for the first problem found.
std::optional<QString> ParseRunArguments(const QStringList& argv, RunArguments& args)
{
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& arg = argv[i];
        const bool hasValue = i + 1 < argv.size();
        if (arg == QLatin1String("--stx")) {
            args.options.stxHead = true;
        } else if (arg == QLatin1String("--verbose")) {
            args.verbose = true;
        } else if (arg == QLatin1String("--link") && hasValue) {
            args.options.linkPath = argv[++i];
        } else if (arg == QLatin1String("--model") && hasValue) {
            args.options.model = argv[++i].toLatin1();
            if (!IsSimModel(args.options.model))
                return QStringLiteral("unknown model \"%1\"").arg(argv[i]);
        } else if (arg == QLatin1String("--delimiter") && hasValue) {
            args.options.recvDelimiter = argv[++i].toLatin1();
            if (!ParseSimDelimiter(args.options.recvDelimiter))
                return QStringLiteral("unknown delimiter \"%1\"").arg(argv[i]);
        } else if (arg == QLatin1String("--pace") && hasValue) {
            bool ok = false;
            args.options.paceBaud = argv[++i].toInt(&ok);
            if (!ok || args.options.paceBaud <= 0)
                return QStringLiteral("--pace needs a bit rate above 0, not \"%1\"").arg(argv[i]);
        } else {
            return QStringLiteral("unexpected argument \"%1\"").arg(arg);
        }
    }
    if (args.options.linkPath.isEmpty())
        return QStringLiteral("--link PATH is required");
    return std::nullopt;
}

int SetPort(const QStringList& argv)
{
    if (argv.size() != 4)
        return Usage(QStringLiteral("--set-port needs INI_PATH and PORT"));
    QString error;
    if (!WriteToolPortName(argv[2], argv[3], &error)) {
        std::fprintf(stderr, "vqx-sim: cannot write the settings file: %s\n", qPrintable(error));
        return kExitFailure;
    }
    std::printf("%s: PortName=%s\n", qPrintable(argv[2]), qPrintable(argv[3]));
    return 0;
}

int RunSimulator(const RunArguments& args)
{
    // Blocked before the simulator's thread exists, so that only sigwait below takes these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DeviceSimulator sim(args.options);
    if (args.verbose) {
        sim.SetLineObserver([](const QByteArray& line) {
            std::printf("received: %s\n", RenderLine(line).constData());
            std::fflush(stdout);
        });
    }
    if (!sim.Start()) {
        std::fprintf(stderr, "vqx-sim: %s\n", qPrintable(sim.ErrorString()));
        return kExitFailure;
    }
    std::printf("%s\n", qPrintable(sim.LinkPath()));
    std::fflush(stdout);
    std::fprintf(stderr, "vqx-sim: %s on %s -> %s, delimiter %s%s; Ctrl+C stops.\n",
                 args.options.model.constData(), qPrintable(sim.LinkPath()), qPrintable(sim.SlavePath()),
                 args.options.recvDelimiter.constData(), args.options.stxHead ? " with STX" : "");

    int received = 0;
    sigwait(&stopSignals, &received);
    sim.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    if (arguments.size() == 2 &&
        (arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.size() > 1 && arguments[1] == QLatin1String("--set-port"))
        return SetPort(arguments);

    RunArguments args;
    if (const std::optional<QString> problem = ParseRunArguments(arguments, args))
        return Usage(*problem);
    return RunSimulator(args);
}
