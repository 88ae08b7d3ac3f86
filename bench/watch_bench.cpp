// Measures what watching for serial adapters costs while nothing happens: the CPU and the wake-ups
// of a process whose port watcher follows /dev and /dev/serial/by-id (the COM dialog's port list and
// the wait for a pulled adapter to come back), and how soon an adapter plugged in is reported.
// Prints the figures; run it on an otherwise quiet machine.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "link/PortCandidates.h"
#include "link/PortWatcher.h"
#include "sim/DeviceSimulator.h"

namespace {

struct Usage
{
    double cpuSeconds = 0;
    long wakeUps = 0; // voluntary context switches: each is a sleep that ended
};

Usage ProcessUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            usage.ru_nvcsw};
}

void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void IdleWatch(int seconds)
{
    PortWatcher watcher(PortWatchFolders());
    const Usage before = ProcessUsage();
    RunEvents(seconds * 1000);
    const Usage after = ProcessUsage();
    const double used = after.cpuSeconds - before.cpuSeconds;
    std::printf("idle watcher on %s: %.3f s CPU in %d s = %.3f %% of one core (goal <= 0.5 %%), "
                "%ld wake-ups (the end of the measurement is one)\n",
                qPrintable(watcher.WatchedFolders().join(QStringLiteral(", "))), used, seconds,
                100.0 * used / seconds, after.wakeUps - before.wakeUps);
}

void PlugLatency(int rounds)
{
    QTemporaryDir tmp;
    const QString byId = tmp.filePath(QStringLiteral("serial/by-id"));
    PortWatcher watcher({tmp.path(), byId});
    DeviceSimulator::Options options;
    options.linkPath =
        QDir(byId).filePath(DeviceSimulator::ByIdLinkName("V-QX-HV55", QStringLiteral("0001")));
    options.makeLinkFolder = true;
    DeviceSimulator adapter(options);
    qint64 totalMs = 0;
    int seen = 0;
    for (int i = 0; i < rounds; ++i) {
        QEventLoop loop;
        QObject::connect(&watcher, &PortWatcher::PortsChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        if (!adapter.Start()) {
            std::printf("plug-in: the simulator did not start: %s\n", qPrintable(adapter.ErrorString()));
            return;
        }
        loop.exec();
        if (clock.elapsed() < 5000 && !StableSerialPorts(byId).isEmpty()) {
            totalMs += clock.elapsed();
            ++seen;
        }
        adapter.Stop();
        RunEvents(2 * PortWatcher::kSettleMs);
    }
    std::printf("plug-in reported: %d of %d, %.0f ms on average (of which %d ms settling)\n", seen, rounds,
                seen ? static_cast<double>(totalMs) / seen : 0.0, PortWatcher::kSettleMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    IdleWatch(seconds > 0 ? seconds : 10);
    PlugLatency(10);
    return 0;
}
