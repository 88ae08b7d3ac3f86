// Measures the link: CPU of an idle open port, acknowledged round trips per second over a
// pseudo-terminal with the simulator, and the throughput of frame assembly, reply-line rendering
// and routing. Prints the figures; run it on an otherwise quiet machine.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "config/DeviceModel.h"
#include "link/FrameAssembler.h"
#include "link/Framing.h"
#include "link/Link.h"
#include "link/RecvThread.h"
#include "link/ReplyLine.h"
#include "link/ReplyRouter.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "sim/DeviceSimulator.h"

namespace {

// User plus system time over all threads of the process, so the receive thread's work counts as
// well. Only the difference between two calls is a useful figure.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The port must already be open. The thread sleeps in the event loop until the timer fires, so the
// CPU used is what the open port costs without traffic.
void IdleCpu(int seconds)
{
    const double before = ProcessCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = ProcessCpuSeconds() - before;
    std::printf("idle open port: %.3f s CPU in %d s = %.3f %% of one core (goal <= 0.5 %%)\n", used, seconds,
                100.0 * used / seconds);
}

// One command is in flight at a time: the next goes out only after the wait for the last reply has
// ended. The rate therefore shows the delay of a full exchange, not how many bytes the line can
// carry.
void RoundTrips(int count)
{
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        SendCommand("Twf:001");
        answered += WaitReply(1000) ? 1 : 0;
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("round trips: %d of %d acknowledged in %.3f s = %.0f per second (goal >= 5000)\n", answered, count,
                seconds, count / seconds);
}

// Stands in for the window's log: it counts the lines and drops the text, so no display work
// enters the figure.
class CountingTarget : public ReplyTarget
{
public:
    long long lines = 0;
    void AppendRecvLog(const QString&) override { ++lines; }
};

void Throughput(int megabytes)
{
    QByteArray stream;
    // A control byte and two bytes above 0x7F sit among the plain text, so rendering is measured
    // on more than ASCII.
    const QByteArray line = "Kdata:01=001(F03:W01),002(F03:W01),\x03 reply text \x82\xa0\r\n";
    // Widening before the multiplication keeps the product out of int, which 2048 megabytes would
    // overflow. Only whole lines are appended, so the stream ends on a complete frame.
    while (stream.size() < qsizetype{megabytes} * 1024 * 1024)
        stream += line;
    CountingTarget target;
    RouteContext context;
    context.deviceName = "V-QX-HV55";
    context.setReplySeen = [] {};
    FrameAssembler assembler(kDelimCrLf);
    QElapsedTimer clock;
    clock.start();
    for (char byte : stream) {
        const FrameAssembler::Result r = assembler.Push(static_cast<uint8_t>(byte), false);
        if (r.frameDone) {
            // Rendering reads the assembler's buffer, so it has to come before Clear, and Clear
            // before the next byte is pushed.
            const QByteArray reply = RenderReplyLine(assembler.data(), assembler.frameLen());
            assembler.Clear();
            RouteReply(reply, SelectReplyMode(false, target), target, context);
        }
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("assembly + rendering + routing: %lld lines, %.1f MB in %.3f s = %.1f MB/s (goal >= 50)\n",
                target.lines, stream.size() / 1e6, seconds, stream.size() / 1e6 / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    DeviceSimulator::Options options;
    options.linkPath = tmp.filePath(QStringLiteral("dev-sim"));
    DeviceSimulator sim(options);
    if (!sim.Start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.ErrorString()));
        return 1;
    }
    // The port settings are globals, filled in before OpenPort. The simulator is started first
    // because its link path is the port to open.
    rs232c = DefaultRs232c();
    rs232c.PortName = options.linkPath;
    deviceName = modelNames[2];
    if (!OpenPort()) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(options.linkPath));
        return 1;
    }
    IdleCpu(10);
    RoundTrips(20000);
    // Throughput works on bytes in memory and needs no port.
    ClosePort();
    Throughput(64);
    return 0;
}
