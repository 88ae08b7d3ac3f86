#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a call on the thread that owns the watcher, so that a
// session ending, Ctrl+C in the starting terminal or `kill` closes the main window the ordinary way
// (settings saved, port given back) instead of ending the program in the middle of a write.

#include <functional>

#include <QObject>

class QSocketNotifier;

class StopSignalWatcher : public QObject
{
  public:
    // Installs the handlers; onStop runs from the event loop once per signal received. Only one
    // watcher may exist at a time.
    explicit StopSignalWatcher(std::function<void()> onStop, QObject* parent = nullptr);
    // Puts back the handlers that were there before.
    ~StopSignalWatcher() override;

    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

    // False when the handlers could not be installed (no pipe); the signals then keep their
    // previous effect.
    bool IsWatching() const;

  private:
    void TakeSignals();

    std::function<void()> onStop_;
    QSocketNotifier* notifier_ = nullptr;
};
