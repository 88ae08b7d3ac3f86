#pragma once
// A device that talks all the time: a thread that keeps the simulator sending text lines as fast as
// the tool takes them (never more than a few kilobytes ahead), so that the tool is nearly always
// handling a received line. The lines hold no full stop, no "error" and no text the reply routing
// reacts to. It runs until until() holds (tested on the stream's thread), Stop() or destruction.

#include <atomic>
#include <functional>
#include <thread>

#include <QByteArray>

class DeviceSimulator;

class SimTextStream
{
  public:
    SimTextStream(DeviceSimulator& sim, std::function<bool()> until);
    ~SimTextStream();
    SimTextStream(const SimTextStream&) = delete;
    SimTextStream& operator=(const SimTextStream&) = delete;

    void Stop();
    bool Running() const { return running_; }
    // Lines handed to the simulator so far.
    int Lines() const { return lines_; }

    // The text of every line, followed by a number.
    static constexpr char kText[] = "Status ok ";

  private:
    void Run(DeviceSimulator& sim, const std::function<bool()>& until);

    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{true};
    std::atomic<int> lines_{0};
    std::thread thread_;
};
