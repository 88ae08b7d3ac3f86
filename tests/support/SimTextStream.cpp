#include "support/SimTextStream.h"

#include <chrono>

#include "sim/DeviceSimulator.h"

namespace {

// Kept queued in the simulator: enough that the tool is handling received lines nearly all the time,
// little enough that an answer queued behind them goes out within a fraction of a second.
constexpr qsizetype kAheadBytes = qsizetype{32} * 1024;
constexpr int kLinesPerChunk = 64;
// A bound for a stream whose condition never comes.
constexpr auto kLongest = std::chrono::seconds(60);

} // namespace

SimTextStream::SimTextStream(DeviceSimulator& sim, std::function<bool()> until)
    : thread_([this, &sim, until = std::move(until)] { Run(sim, until); })
{
}

SimTextStream::~SimTextStream()
{
    Stop();
}

void SimTextStream::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void SimTextStream::Run(DeviceSimulator& sim, const std::function<bool()>& until)
{
    const auto end = std::chrono::steady_clock::now() + kLongest;
    while (!stop_ && !until() && std::chrono::steady_clock::now() < end) {
        if (sim.PendingOutputBytes() < kAheadBytes) {
            QByteArray chunk;
            for (int i = 0; i < kLinesPerChunk; ++i)
                chunk += QByteArray(kText) + QByteArray::number(++lines_).rightJustified(6, '0') + "\r\n";
            sim.SendRaw(chunk);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    running_ = false;
}
