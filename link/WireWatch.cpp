/*
 * Passes wire events to one shared watcher under a mutex.
 */
#include "link/WireWatch.h"

#include <mutex>
#include <utility>

namespace {

std::mutex watcherMutex;
WireWatcher watcher;

} // namespace

void SetWireWatcher(WireWatcher newWatcher)
{
    const std::lock_guard lock(watcherMutex);
    watcher = std::move(newWatcher);
}

void ReportWire(WireEvent event, const QByteArray& bytes)
{
    // Held during the callback, so the watcher must not call SetWireWatcher or ReportWire.
    const std::lock_guard lock(watcherMutex);
    if (watcher)
        watcher(event, bytes);
}
