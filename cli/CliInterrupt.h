#pragma once
// Stop requests for vqx-cli: Ctrl+C (SIGINT), SIGTERM (a session ending, `kill`, `timeout`) and
// SIGHUP (the terminal closed). The signal handler only writes a byte to a pipe; a socket notifier
// on the pipe's other end runs the current cancel action in the event loop (a device sequence's own
// stop, the firmware update's cancel), so the sequence ends by its own rules, "Setup:EXIT" goes out
// and the port is closed with its settings put back. The exit status then tells the signal: 130,
// 143 or 129. A second signal ends the program at once, after putting back the settings of the
// open port. SIGPIPE is ignored: a reader that went away (`| head`) shows as a failed write to
// standard output, which the output reports here as a stop request (exit 141).

#include <functional>

#include <QByteArray>

class CliInterrupt
{
  public:
    // Installs the handlers; once per program, after the QCoreApplication exists.
    static bool Install();
    // What the first stop request does; none: the request is only noted.
    static void SetCancelAction(std::function<void()> action);
    static bool Interrupted();
    // A stop request from inside the program (standard output gone); the first one counts.
    static void RequestStop(int exitStatus);
    // The exit status of a run that was stopped: 128 + the signal (130 for Ctrl+C when none was
    // noted).
    static int ExitStatus();
    // Written to stderr when a second signal ends the program at once (what that leaves behind);
    // empty: nothing. At most 1 KiB is kept.
    static void SetLastWords(const QByteArray& text);
};
