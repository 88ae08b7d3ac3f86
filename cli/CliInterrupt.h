#pragma once
// Ctrl+C for vqx-cli. The signal handler only writes a byte to a pipe; a socket notifier on the
// pipe's other end runs the current cancel action in the event loop (a device sequence's own stop,
// the firmware update's cancel), so the port is closed and its settings put back the normal way.
// A second Ctrl+C ends the program at once.

#include <functional>

class CliInterrupt
{
  public:
    // Installs the handler; once per program, after the QCoreApplication exists.
    static bool Install();
    // What the first Ctrl+C does; none: the interrupt is only noted.
    static void SetCancelAction(std::function<void()> action);
    static bool Interrupted();
};
