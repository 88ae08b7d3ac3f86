// Floods the main window's port with binary junk at pseudo-terminal speed and measures what the
// tool costs meanwhile: CPU of the tool's process, its peak memory, and how long the GUI thread
// takes to answer an event posted to it (the delay a click would see). Prints the figures.
//
// The junk comes from a child process writing to the terminal's master side as fast as the
// terminal takes it, so the measured CPU and memory are the tool's alone.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTimer>

#include "gui/R_MsgBox.h"
#include "gui/R_Main.h"
#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "config/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes random bytes (control bytes, CR LF and ACKs included) to fd until killed; the count
// written so far goes to countFd when SIGTERM arrives.
[[noreturn]] void FloodChild(int fd, int startFd, int countFd)
{
    char go = 0;
    if (::read(startFd, &go, 1) != 1)
        _exit(1);
    static std::atomic<long long> written{0};
    static int reportFd = countFd;
    signal(SIGTERM, [](int) {
        const long long n = written.load();
        [[maybe_unused]] const ssize_t r = ::write(reportFd, &n, sizeof n);
        _exit(0);
    });
    std::mt19937 random(12345);
    std::vector<char> chunk(4096);
    for (;;) {
        for (char& c : chunk)
            c = static_cast<char>(random() & 0xFF);
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n > 0)
            written += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            _exit(0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    int startPipe[2];
    int countPipe[2];
    if (pipe(startPipe) != 0 || pipe(countPipe) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0)
        FloodChild(master, startPipe[0], countPipe[1]);

    QApplication app(argc, argv);
    QTemporaryDir folder;
    SetAppFolder(folder.path() + QLatin1Char('/'));
    SetSettingsFilePath(folder.filePath(QStringLiteral("vqx-tool.ini")));
    SetPortCandidatesForTesting(QStringList{});
    applicationTitle = QStringLiteral("VESKAL V-QX-HV55 Tool");
    frmMain = new TfrmMain;
    frmMsgBox = new TfrmMsgBox(frmMain);
    frmCom = new TfrmCom(frmMain);
    frmMain->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    rs232c.PortName = slave;
    if (!OpenPort()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(slave));
        kill(child, SIGKILL);
        return 1;
    }
    const long rssBefore = PeakRssKiB();

    // A watcher posts an event to the GUI thread every 50 ms and notes how long it waited.
    std::mutex latencyMutex;
    std::vector<double> latenciesMs;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const Clock::time_point posted = Clock::now();
            QMetaObject::invokeMethod(qApp, [&, posted] {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                std::lock_guard lock(latencyMutex);
                latenciesMs.push_back(ms);
            });
        }
    });

    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    [[maybe_unused]] const ssize_t started = ::write(startPipe[1], "g", 1);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    kill(child, SIGTERM);
    long long flooded = 0;
    [[maybe_unused]] const ssize_t got = ::read(countPipe[0], &flooded, sizeof flooded);
    waitpid(child, nullptr, 0);
    watching = false;
    watcher.join();
    QCoreApplication::processEvents();

    std::vector<double> sorted;
    {
        std::lock_guard lock(latencyMutex);
        sorted = latenciesMs;
    }
    std::sort(sorted.begin(), sorted.end());
    const auto percentile = [&](double p) {
        return sorted.empty() ? 0.0
                              : sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
    };
    std::printf("flood: %.1f MB of junk in %.1f s (%.1f MB/s), log holds %d lines\n", flooded / 1e6, elapsed,
                flooded / 1e6 / elapsed, frmMain->RecvLogLineCount());
    std::printf("tool CPU: %.2f s = %.0f %% of one core\n", cpu, 100.0 * cpu / elapsed);
    std::printf("tool peak memory: %.1f MB (%.1f MB before the flood; goal < 200 MB)\n",
                PeakRssKiB() / 1024.0, rssBefore / 1024.0);
    std::printf("time to answer a posted event: median %.1f ms, 95th %.1f ms, max %.1f ms over %zu events\n",
                percentile(0.5), percentile(0.95), sorted.empty() ? 0.0 : sorted.back(), sorted.size());

    ClosePort();
    frmMain->document->SetEdited(false);
    delete frmMain;
    ::close(master);
    return 0;
}
