// vqx-sim: runs the device simulator on a pseudo-terminal until interrupted, for demos, training and
// trying the tool without hardware; also points the tool's settings file at a port.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include "base/AtomicFile.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "sim/SimProtocol.h"
#include "sim/SimSetup.h"

namespace {

// Exit status for work that was tried and failed: a file that can't be written, a link that can't
// be opened, a simulator that doesn't start. A wrong command line gives kExitUsage instead, so a
// script can tell the two apart.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Goes to stdout for --help and to stderr below a problem message. ParseRunArguments has to match
// the option words here, while the SPEC forms are read by ParseSimFault, ParseSimSetupFault and
// ParseSimLoaderFault, so a new form needs a line here as well. It is printed through "%s" or
// fputs, so a percent sign in it needs no doubling.
constexpr char kUsage[] =
    "usage: vqx-sim --link PATH|--by-id FOLDER [--serial TEXT] [--model V-QX-HV55|V-QX-PLNW]\n"
    "               [--delimiter CRLF|CR|LF|ETX|NONE]\n"
    "               [--stx] [--pace BAUD] [--ksave-answer FORM|--ksave-line] [--kload-ack]\n"
    "               [--fault SPEC]... [--notices FILE] [--loader-fault SPEC]... [--verbose]\n"
    "       vqx-sim --set-port INI_PATH PORT\n"
    "       vqx-sim --write-hex PATH [BYTES]\n"
    "\n"
    "  --link PATH       the path the tool opens as its port; a link to the pseudo-terminal\n"
    "  --by-id FOLDER    the link in FOLDER under a name like a USB adapter's in /dev/serial/by-id,\n"
    "                    e.g. usb-VESKAL_V-QX-HV55_0001-if00-port0; FOLDER is made when missing and\n"
    "                    removed again when the adapter is unplugged and it is empty\n"
    "  --serial TEXT     the serial number in the --by-id name (default 0001)\n"
    "  --model NAME      the model to answer as (default V-QX-HV55)\n"
    "  --delimiter WORD  how command lines end (default CRLF); NONE: after 50 ms of quiet\n"
    "  --stx             commands start with STX; an STX inside a line starts a new one\n"
    "  --pace BAUD       run the line at about the speed of a real one at BAUD bit/s, both ways\n"
    "  --ksave-answer FORM  how \"Ksave\" is acknowledged:\n"
    "                      ack                the ACK byte (the default)\n"
    "                      line               the reply line \"Ksave\" alone\n"
    "                      line-with-ack      \"Ksave\", the ACK byte, CR LF, in one piece\n"
    "                      ack-then-line      the ACK byte, and the line \"Ksave\" 30 ms later\n"
    "  --ksave-line      the same as --ksave-answer line\n"
    "  --kload-ack       acknowledge \"Kload\" with the ACK byte before the key lines\n"
    "  --fault SPEC      misbehave once, on the first command line beginning with TEXT:\n"
    "                      drop-ack:TEXT      leave out its acknowledgement (e.g. drop-ack:Kdata:05)\n"
    "                      delay:MS:TEXT      answer it MS milliseconds late (e.g. delay:1500:Kdata:05);\n"
    "                                         the lines after it are answered meanwhile\n"
    "                      double-ack:MS:TEXT answer it, then send a second ACK byte MS milliseconds\n"
    "                                         later (0: at once; e.g. double-ack:0:Ksave)\n"
    "                      silent:TEXT        do not answer it at all (e.g. silent:Kload)\n"
    "                      hang-up:TEXT       hang up the line when it arrives (e.g. hang-up:Kdata:35)\n"
    "                      garbage:TEXT       answer it with random bytes instead (e.g. garbage:Kload)\n"
    "                      overlong:TEXT      answer it with 9,000 bytes without a terminator\n"
    "                      error:TEXT         answer it with \"error\"\n"
    "                      stall:TEXT         stop reading the line when it arrives\n"
    "                    or on the first reply line of the device beginning with TEXT:\n"
    "                      lose-line:TEXT     lose it on its way (e.g. lose-line:Kdata:08 in the\n"
    "                                         answer to \"Kload\")\n"
    "                      cut-line:TEXT      cut it after 25 bytes, then CR LF\n"
    "                      twice-line:TEXT    send it twice, the second copy with other steps (its\n"
    "                                         first table number changed, or a first step added)\n"
    "                      end-before:TEXT    send \"Kload:End\" just before it instead of at the end\n"
    "                                         (e.g. end-before:Kdata:70)\n"
    "                    or in remote setup:\n"
    "                      other-slot:NNN:TEXT  take no slot command beginning with TEXT, and answer\n"
    "                                         it with the line of slot NNN (e.g. other-slot:002:Dev:004)\n"
    "                      short-list:N       list only the slots below N on every \"Version:F\" after\n"
    "                                         the first (a slow device)\n"
    "  --notices FILE    send each line read from FILE (a FIFO, or - for standard input) to the tool,\n"
    "                    e.g. \"Dev:KID:0A\" or \"DID:KNO:07, R03\"; the line \"press 1A2B-3C4D\" presses a\n"
    "                    key on the simulated remote with that ID (pairing, channel change); the\n"
    "                    line \"unplug\" pulls the simulated adapter out (the link goes away) and\n"
    "                    \"plug\" puts it back under the same name\n"
    "  --loader-fault SPEC  make the boot loader misbehave during a firmware update:\n"
    "                      no-announce        start without announcing itself\n"
    "                      reannounce         on \"Reset\" before a whole image has come, start over\n"
    "                                         as the loader and announce again (an older loader;\n"
    "                                         by default \"Reset\" always returns to the device)\n"
    "                      erase-error        answer \"Download Ready ?\" with \"error\", erase nothing\n"
    "                      drop-ack:N         leave out the full stop after HEX line N\n"
    "                      error:N            answer \"error\" to HEX line N (the end record too)\n"
    "                      hang-up:N          hang up the line when HEX line N arrives\n"
    "                      garbage:N          answer HEX line N with random bytes, no full stop\n"
    "                      overlong:N         answer HEX line N with 9,000 bytes, no full stop\n"
    "                      stall:N            stop reading HEX lines when line N arrives\n"
    "                      announce:N         restart at HEX line N and announce itself again\n"
    "                      stay-on-reset      stay in the boot loader on \"Reset\"\n"
    "                      silent-after-reset after \"Reset\" the device answers nothing\n"
    "  --verbose         print every received command line\n"
    "  --set-port        write PORT as the port name into the tool's settings file INI_PATH\n"
    "  --write-hex       write a sample firmware file of BYTES data bytes (default 4096) to PATH\n"
    "\n"
    "The simulated device keeps the key rows it is sent and saves them on \"Ksave\"; it answers\n"
    "\"Kload\" with the saved rows. It keeps the entries it is sent, and acknowledges the test-fire\n"
    "commands and every other command line. \"Reset\" after \"DNL:0011\"\n"
    "restarts it as its boot loader, which takes a firmware update. In remote setup mode it reports\n"
    "its RF status and paired remotes, and pairs remotes or moves them to its channel as their keys\n"
    "are pressed (see --notices).\n";

// Filled by ParseRunArguments and only read by RunSimulator. After a successful parse
// options.linkPath is not empty, whether it was given by --link or built from byIdFolder, serial
// and the model.
struct RunArguments
{
    DeviceSimulator::Options options;
    SimDevice::Options device;
    QList<SimFault> faults;
    // Filled from the same --fault option as faults; ParseRunArguments sorts each SPEC by the
    // parser that accepts it.
    QList<SimSetupFault> setupFaults;
    SimLoader::Options loader;
    // Empty: no notices are read, and the simulator runs without that input.
    QString noticesPath;
    QString byIdFolder;
    QString serial = QStringLiteral("0001");
    bool verbose = false;
};

// Matched against the whole line, so "unplug now" is no command and goes to the tool as a reply
// line.
const QByteArray kUnplugNotice = "unplug";
const QByteArray kPlugNotice = "plug";

// Returns the exit status so that a caller can report and leave in one statement, "return
// Usage(...)".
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
        // Where char is signed, a byte from 0x80 up would be negative and number() would not give
        // its two hex digits; as unsigned, 0x9C becomes "<9C>". The padding to two digits turns
        // 0x02 before "V" into "<02>V".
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
    // Starts after the program name. A repeated option overwrites the earlier value, except
    // --fault, which appends, and --loader-fault, which goes on changing the same loader options.
    // On a problem args stays partly filled, which does no harm because main then only prints the
    // usage.
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& arg = argv[i];
        // An option that needs a value but stands last matches none of its branches and ends in
        // the final else: "--link" alone gives "unexpected argument "--link"".
        const bool hasValue = i + 1 < argv.size();
        if (arg == QLatin1String("--stx")) {
            args.options.stxHead = true;
        } else if (arg == QLatin1String("--verbose")) {
            args.verbose = true;
        } else if (arg == QLatin1String("--ksave-line")) {
            // Sets the same field as --ksave-answer, so of the two options the later one on the
            // command line counts.
            args.device.ksaveAnswer = SimDevice::KsaveAnswer::Line;
        } else if (arg == QLatin1String("--ksave-answer") && hasValue) {
            // The increment takes the value out of the loop's way and leaves argv[i] naming it,
            // which is what the messages below quote.
            const std::optional<SimDevice::KsaveAnswer> form = ParseSimKsaveAnswer(argv[++i].toLatin1());
            if (!form)
                return QStringLiteral("unknown --ksave-answer \"%1\": use ack, line, line-with-ack or "
                                      "ack-then-line")
                    .arg(argv[i]);
            args.device.ksaveAnswer = *form;
        } else if (arg == QLatin1String("--kload-ack")) {
            args.device.kloadAck = true;
        } else if (arg == QLatin1String("--fault") && hasValue) {
            const QByteArray spec = argv[++i].toLatin1();
            // Tried first because it gives no value for any form but its own two:
            // "other-slot:002:Dev:004" ends here, while "drop-ack:Kdata:05" falls through to
            // ParseSimFault. Only a SPEC that both refuse is an error.
            if (const std::optional<SimSetupFault> setupFault = ParseSimSetupFault(spec)) {
                args.setupFaults.append(*setupFault);
                continue;
            }
            const std::optional<SimFault> fault = ParseSimFault(spec);
            if (!fault)
                return QStringLiteral("unknown fault \"%1\"").arg(argv[i]);
            args.faults.append(*fault);
        } else if (arg == QLatin1String("--loader-fault") && hasValue) {
            if (!ParseSimLoaderFault(argv[++i].toLatin1(), args.loader))
                return QStringLiteral("unknown loader fault \"%1\"").arg(argv[i]);
        } else if (arg == QLatin1String("--notices") && hasValue) {
            args.noticesPath = argv[++i];
        } else if (arg == QLatin1String("--link") && hasValue) {
            args.options.linkPath = argv[++i];
        } else if (arg == QLatin1String("--by-id") && hasValue) {
            args.byIdFolder = argv[++i];
        } else if (arg == QLatin1String("--serial") && hasValue) {
            args.serial = argv[++i];
            if (args.serial.isEmpty() || args.serial.contains(u'/'))
                return QStringLiteral("--serial needs a text without \"/\", not \"%1\"").arg(args.serial);
        } else if (arg == QLatin1String("--model") && hasValue) {
            args.options.model = argv[++i].toLatin1();
            if (!IsSimModel(args.options.model))
                return QStringLiteral("unknown model \"%1\"").arg(argv[i]);
        } else if (arg == QLatin1String("--delimiter") && hasValue) {
            args.options.recvDelimiter = argv[++i].toLatin1();
            // Used only as a check here: the options keep the word itself, which the start message
            // prints too.
            if (!ParseSimDelimiter(args.options.recvDelimiter))
                return QStringLiteral("unknown delimiter \"%1\"").arg(argv[i]);
        } else if (arg == QLatin1String("--pace") && hasValue) {
            bool ok = false;
            args.options.paceBaud = argv[++i].toInt(&ok);
            // Text that is no number fails through ok; the second test refuses 0 and negative
            // rates, which toInt accepts.
            if (!ok || args.options.paceBaud <= 0)
                return QStringLiteral("--pace needs a bit rate above 0, not \"%1\"").arg(argv[i]);
        } else {
            return QStringLiteral("unexpected argument \"%1\"").arg(arg);
        }
    }
    // Done after the loop because the link name needs the final model and serial: in "--by-id
    // FOLDER --model V-QX-PLNW" the model comes after the folder. The clash with --link is found
    // here in either order for the same reason.
    if (!args.byIdFolder.isEmpty()) {
        if (!args.options.linkPath.isEmpty())
            return QStringLiteral("--link and --by-id exclude each other");
        args.options.linkPath =
            QDir(args.byIdFolder).filePath(DeviceSimulator::ByIdLinkName(args.options.model, args.serial));
        // Set for --by-id only, whose folder may be missing; with --link the option keeps its
        // default.
        args.options.makeLinkFolder = true;
    }
    if (args.options.linkPath.isEmpty())
        return QStringLiteral("--link PATH or --by-id FOLDER is required");
    return std::nullopt;
}

int SetPort(const QStringList& argv)
{
    // The four are the program name, "--set-port", INI_PATH and PORT. PORT is handed on as typed,
    // with no test here that such a port exists.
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

constexpr int kSampleHexBytes = 4096;
// 1 << 24 is 16,777,216 bytes, the largest size --write-hex accepts; the bound is inclusive.
constexpr int kMaxSampleHexBytes = 1 << 24;

int WriteSampleHex(const QStringList& argv)
{
    // The program name and "--write-hex" count too, so three entries mean PATH alone and four mean
    // PATH with BYTES.
    if (argv.size() != 3 && argv.size() != 4)
        return Usage(QStringLiteral("--write-hex needs PATH and, if wanted, BYTES"));
    int bytes = kSampleHexBytes;
    if (argv.size() == 4) {
        bool ok = false;
        bytes = argv[3].toInt(&ok);
        // ok is false for text that is no number and for a number too big for an int, so both get
        // the same range message as 0 or 16777217.
        if (!ok || bytes < 1 || bytes > kMaxSampleHexBytes)
            return Usage(
                QStringLiteral("BYTES must be 1 to %1, not \"%2\"").arg(kMaxSampleHexBytes).arg(argv[3]));
    }
    QString error;
    if (!WriteFileAtomically(argv[2], SimFirmwareHex(bytes), &error)) {
        std::fprintf(stderr, "vqx-sim: cannot write %s: %s\n", qPrintable(argv[2]), qPrintable(error));
        return kExitFailure;
    }
    std::printf("%s: %d bytes of sample firmware\n", qPrintable(argv[2]), bytes);
    return 0;
}

// Lines typed or written into the notices file, sent to the tool as reply lines.
class NoticeReader
{
  public:
    ~NoticeReader()
    {
        // Leaves standard input open, which this reader did not open itself, and skips the -1 of a
        // reader that never opened or has reached its end.
        if (fd_ > STDIN_FILENO)
            close(fd_);
    }

    // "-" is standard input. A FIFO is held open for writing too, so that writers may come and go.
    bool Open(const QString& path)
    {
        if (path == QLatin1String("-")) {
            fd_ = STDIN_FILENO;
            return true;
        }
        const QByteArray name = path.toLocal8Bit();
        struct stat st;
        // A path that stat can't find counts as no FIFO; the open below then fails and leaves the
        // errno that RunSimulator prints.
        const bool fifo = stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        // With this side's own write end open, a FIFO whose last writer has left gives EAGAIN
        // instead of an end of input, so reading goes on with the next writer. A plain file opened
        // read-only does reach its end. O_NONBLOCK keeps an empty FIFO from holding up the loop in
        // RunSimulator.
        fd_ = open(name.constData(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }

    // -1 when nothing is open or the input has ended; poll skips an entry with a negative
    // descriptor, so the caller needs no case of its own.
    int Fd() const { return fd_; }

    // The complete lines read now, without their line ends; empty lines are left out. At the end
    // of the input the reader stops watching.
    QList<QByteArray> ReadLines()
    {
        char buffer[4096];
        // One read per call, made after poll has reported the descriptor; standard input is not
        // switched to non-blocking, so calling this without that report could wait. Input beyond
        // 4096 bytes is picked up on the loop's next rounds.
        const ssize_t count = read(fd_, buffer, sizeof buffer);
        // Nothing to read just now, or a signal came in between: the descriptor stays watched and
        // pending_ is kept.
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return {};
        if (count <= 0) {
            if (fd_ > STDIN_FILENO)
                close(fd_);
            // Stops the watching at the end of input or on a read error. If the descriptor stayed
            // in place, poll would report it at once on every round and the loop would spin. Text
            // still without a line end is dropped, so the last line of a plain file needs its
            // newline to be sent.
            fd_ = -1;
            pending_.clear();
            return {};
        }
        // A line may arrive in pieces: "unpl" gives no line and waits here, and "ug\n" in the next
        // read completes "unplug".
        pending_.append(buffer, count);
        QList<QByteArray> lines;
        qsizetype end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            // Takes off the CR of a CR LF line end; otherwise "plug\r" would not equal the plug
            // command.
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                lines.append(line);
        }
        return lines;
    }

  private:
    int fd_ = -1;
    QByteArray pending_;
};

// The longest that poll waits, and so about the longest a hang-up goes unnoticed when no input
// comes. The replugging is tested at the same pace, so it may come up to about 250 ms after
// kReplugMs has passed.
constexpr int kWatchMs = 250;
// After a hang-up the simulated adapter is plugged back in this much later.
constexpr int kReplugMs = 2000;

// Builds the chain of responders, starts the simulator and then stays in a poll loop that carries
// out notices and plugs the line back in after a hang-up. Returns 0 when a stop signal ends the
// loop, and kExitFailure when the notices can't be opened or the simulator can't be started or
// restarted.
int RunSimulator(const RunArguments& args)
{
    // Blocked before the simulator's thread exists, so that only the signal descriptor below takes
    // these signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Turns the signals into input for the poll loop. Ctrl+C thus ends the loop instead of the
    // process, and sim.Stop() still runs.
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    // The device outlives the simulator that calls it.
    SimDevice device(args.device);
    for (const SimFault& fault : args.faults)
        device.AddFault(fault);
    SimLoader loader(args.loader);
    // Loader events go to stderr, like the other status messages here, and leave stdout to the
    // link path, the received lines and the results of notices.
    loader.SetEventObserver(
        [](const QString& event) { std::fprintf(stderr, "vqx-sim: boot loader: %s\n", qPrintable(event)); });
    DeviceSimulator sim(args.options);
    // Handed over afterwards because the device has to exist before the simulator.
    device.SetSimulator(&sim);
    SimSetup::Options setupOptions;
    // Without this the setup side would keep its own default model whatever --model said. Its
    // channel is left at -1, which takes the model's first channel plus 2: 26 for V-QX-HV55, 2 for
    // V-QX-PLNW.
    setupOptions.model = args.options.model;
    SimSetup setup(setupOptions);
    for (const SimSetupFault& fault : args.setupFaults)
        setup.AddFault(fault);
    // This installs setup as the simulator's responder with the device behind it, so it has to
    // come before the loader is attached with setup behind. In the other order setup would take
    // the loader's place in front.
    setup.Attach(sim, [&device](const QByteArray& line) { return device.Answer(line); });
    loader.Attach(sim, [&setup](const QByteArray& line) { return setup.Answer(line); });
    if (args.verbose) {
        sim.SetLineObserver([](const QByteArray& line) {
            std::printf("received: %s\n", RenderLine(line).constData());
            // Flushed per line because stdout is buffered in blocks when it goes to a pipe or a
            // file, and the lines would show up late there.
            std::fflush(stdout);
        });
    }
    NoticeReader notices;
    // Opened before the simulator starts, so that a wrong path ends the program before a link
    // appears.
    if (!args.noticesPath.isEmpty() && !notices.Open(args.noticesPath)) {
        std::fprintf(stderr, "vqx-sim: cannot open %s: %s\n", qPrintable(args.noticesPath),
                     std::strerror(errno));
        return kExitFailure;
    }
    if (!sim.Start()) {
        std::fprintf(stderr, "vqx-sim: %s\n", qPrintable(sim.ErrorString()));
        return kExitFailure;
    }
    // The path stands alone on its line and is flushed after Start has succeeded, so a script that
    // waits for it on stdout can open the port right away.
    std::printf("%s\n", qPrintable(sim.LinkPath()));
    std::fflush(stdout);
    std::fprintf(stderr, "vqx-sim: %s on %s -> %s, delimiter %s%s; Ctrl+C stops.\n",
                 args.options.model.constData(), qPrintable(sim.LinkPath()), qPrintable(sim.SlavePath()),
                 args.options.recvDelimiter.constData(), args.options.stxHead ? " with STX" : "");

    // True from the round that first finds the line down until it is back; hungUpAt has a meaning
    // only during that time.
    bool hungUp = false;
    bool unplugged = false; // by the "unplug" notice: back only with "plug"
    std::chrono::steady_clock::time_point hungUpAt{};
    for (;;) {
        // Built anew on each round because the notices descriptor turns to -1 at the end of its
        // input. That also zeroes revents, so a poll ended by EINTR passes as a round without
        // events.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {notices.Fd(), POLLIN, 0}};
        if (poll(fds, 2, kWatchMs) < 0 && errno != EINTR)
            break;
        // The signal itself need not be read from the descriptor: its arrival alone ends the loop.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            for (const QByteArray& line : notices.ReadLines()) {
                if (line == kUnplugNotice) {
                    sim.Stop();
                    // Tells the watch below that the stopped simulator is meant to stay down;
                    // without it the line would come back after kReplugMs as if it had hung up.
                    unplugged = true;
                    std::printf("unplugged: %s is gone\n", qPrintable(sim.LinkPath()));
                    continue;
                }
                if (line == kPlugNotice) {
                    // "plug" on a running simulator starts nothing. After a hang-up it brings the
                    // line back at once, without waiting for the rest of kReplugMs.
                    if (!sim.IsRunning() && !sim.Start()) {
                        std::fprintf(stderr, "vqx-sim: %s\n", qPrintable(sim.ErrorString()));
                        return kExitFailure;
                    }
                    unplugged = false;
                    std::printf("plugged in: %s -> %s\n", qPrintable(sim.LinkPath()),
                                qPrintable(sim.SlavePath()));
                    continue;
                }
                if (const std::optional<QByteArray> remote = ParseRemotePress(line)) {
                    // The lines have already been sent when this returns, since setup is attached
                    // to the simulator; what follows only prints them.
                    const QList<QByteArray> sent = setup.PressRemoteKey(*remote);
                    if (sent.isEmpty())
                        std::printf("remote %s: no answer (no pairing or channel change open?)\n",
                                    remote->constData());
                    for (const QByteArray& text : sent)
                        std::printf("remote %s: sent %s\n", remote->constData(),
                                    RenderLine(text).constData());
                    continue;
                }
                // Everything else goes to the tool, so a mistyped "pres 1A2B-3C4D" arrives there
                // as a reply line rather than giving an error here.
                sim.SendRaw(ReplyLine(line));
                if (args.verbose)
                    std::printf("sent: %s\n", RenderLine(line).constData());
            }
            std::fflush(stdout);
        }
        const auto now = std::chrono::steady_clock::now();
        // Also reached when poll times out, which is how a hang-up is noticed without any input.
        // The first round that finds the line down notes the time, later rounds wait until 2000 ms
        // have passed, and then Restart brings it back. A running line or an unplugged adapter
        // clears the state, so the next hang-up gets its full wait.
        if (sim.IsRunning() || unplugged) {
            hungUp = false;
        } else if (!hungUp) {
            hungUp = true;
            hungUpAt = now;
            std::fprintf(stderr, "vqx-sim: the line hung up; plugged back in after %d ms.\n", kReplugMs);
        } else if (now - hungUpAt >= std::chrono::milliseconds(kReplugMs)) {
            hungUp = false;
            if (!sim.Restart()) {
                std::fprintf(stderr, "vqx-sim: %s\n", qPrintable(sim.ErrorString()));
                return kExitFailure;
            }
            std::fprintf(stderr, "vqx-sim: back on %s -> %s\n", qPrintable(sim.LinkPath()),
                         qPrintable(sim.SlavePath()));
        }
    }
    // Stopped explicitly because setup is declared after sim and so destroyed before it, while it
    // must outlive the simulator's running.
    sim.Stop();
    return 0;
}

} // namespace

// Picks one of three jobs. --set-port and --write-hex are recognised only as the first argument
// and do their work without a simulator; anywhere else ParseRunArguments refuses them as
// unexpected.
int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Help counts only as the sole argument, with exit status 0. In "--link PATH --help" it is an
    // unexpected argument, and the same text goes to stderr with status 2.
    if (arguments.size() == 2 &&
        (arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.size() > 1 && arguments[1] == QLatin1String("--set-port"))
        return SetPort(arguments);
    if (arguments.size() > 1 && arguments[1] == QLatin1String("--write-hex"))
        return WriteSampleHex(arguments);

    RunArguments args;
    if (const std::optional<QString> problem = ParseRunArguments(arguments, args))
        return Usage(*problem);
    return RunSimulator(args);
}
