// Stop signals reach the event loop as calls, and the handlers before the watcher come back after it.
#include <gtest/gtest.h>

#include <csignal>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "gui/StopSignals.h"

namespace {

// The previous handler of sig, as sigaction reports it.
void (*HandlerOf(int sig))(int)
{
    struct sigaction current = {};
    sigaction(sig, nullptr, &current);
    return current.sa_handler;
}

TEST(StopSignals, EachSignalCallsOnceFromTheEventLoop)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        int calls = 0;
        QEventLoop loop;
        StopSignalWatcher watcher([&] {
            ++calls;
            loop.quit();
        });
        ASSERT_TRUE(watcher.IsWatching());
        ASSERT_EQ(raise(sig), 0);
        EXPECT_EQ(calls, 0) << sig << ": the call waits for the event loop";
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(calls, 1) << sig;
    }
}

TEST(StopSignals, HandlersBeforeComeBack)
{
    const auto before = std::signal(SIGTERM, SIG_IGN);
    {
        StopSignalWatcher watcher([] {});
        EXPECT_NE(HandlerOf(SIGTERM), SIG_IGN);
    }
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_IGN);
    std::signal(SIGTERM, before);
}

} // namespace
