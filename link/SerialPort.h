#pragma once
// A serial port on POSIX termios: exclusive open, raw mode, any bit rate (termios2), line error
// counters where the driver keeps them. Reads never block; a hang-up reads as a failure.
//
// The port is borrowed, not owned: Open notes its termios settings and (where the driver has them)
// its modem lines, and Close puts them back, so that a port the search tried and a console or
// modem port the user configured are left as they were found.

#include <cstdint>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QString>

#include "link/Framing.h"
#include "link/PortLock.h"

class SerialPort
{
  public:
    SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // "COMn" names /dev/ttyS(n-1); any other name is a device path. Empty for an empty name.
    static QString DevicePathFor(const QString& portName);

    // Opens the port for this program alone. False (with a reason) when it is absent, busy, not
    // permitted or not a serial device. A port is busy when a lock file of a live process names it,
    // when another program holds its flock or exclusive mode, or when another program simply has it
    // open (the far end of a pseudo-terminal aside); stale lock files are removed on the way. While
    // open, the port's own lock file is kept in the lock folder.
    bool Open(const QString& portName, QString* error = nullptr);
    // The errno of the last failed Open (ENOTTY for a device that is no serial port, EAGAIN for a
    // port another program has locked, EBUSY for one another program has open); 0 after a successful
    // one.
    int LastOpenErrno() const { return lastOpenErrno_; }
    // Why the last Open failed, in plain words, as found at the moment it failed (who held the port
    // then); empty after a successful one.
    const QString& LastOpenProblem() const { return lastOpenProblem_; }
    // The lock file kept while open; empty when closed or when no lock folder could be written.
    const QString& LockFilePath() const { return lock_.Path(); }
    // Raw mode with the given parameters, no flow control, DTR and RTS off.
    bool Configure(const PortParameters& parameters);
    // Drops DTR and RTS, lets what is still queued go out (for a bounded time; a stuck line's queue
    // is discarded), puts back the settings and modem lines noted by Open, and closes. Safe when
    // closed.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // True when the line has hung up (the adapter was pulled out, the far end of a pseudo-terminal
    // closed); false for a working line or a closed port.
    bool HungUp() const;

    // Bytes waiting in the driver; -1 when the port failed.
    int BytesWaiting() const;
    // Reads what is there without blocking: the count read, 0 when nothing is waiting, -1 when
    // the port failed or hung up.
    int64_t Read(char* buffer, int64_t capacity);
    // Writes the whole frame, or fails. The driver may take a frame in parts; the wait for it is
    // bounded by kWriteStallMs plus the frame's time on the line at the configured bit rate. With
    // no flow control a line always drains at its bit rate, so running out of that time means the
    // line is stuck (a wedged adapter, a peer that does not read): what of the frame is still
    // queued in the driver is then discarded, so that it cannot go out later glued to the next
    // command, and the result is false. Also false on an error or a hang-up.
    bool Write(const QByteArray& data);
    static constexpr int kWriteStallMs = 2000;
    // The longest Write waits for a frame of frameBytes at baudRate bit/s (10 bits a byte).
    static int WriteTimeoutMs(qsizetype frameBytes, int32_t baudRate);

    // Bytes written that have not yet left the line (driver queue and, where the driver tells, the
    // transmitter itself); 0 when all is out, -1 when the port is closed or cannot tell.
    int OutputPending() const;
    // The time the line takes for bytes at the configured bit rate (10 bits a byte), in ms.
    int64_t LineTimeFor(int64_t bytes) const;

    // True when framing, overrun, parity or break counters moved since the last call; the change
    // is taken (cleared) by the call. Drivers without counters never report one.
    bool TakeLineErrors();

    // Puts back the settings every open port had when it was opened and removes their lock files,
    // without closing or waiting: for a program about to end at once from a signal handler.
    // Async-signal-safe (ioctl and unlink only).
    static void RestoreOpenPortsForExit();

  private:
    struct SavedLine; // what Open found, put back by Close

    void WaitForOutputSent();
    void RestoreSavedLine();
    bool FailOpen(int errnoValue, const QString& devicePath, const QString& shortText, QString* error,
                  const QString& problem = QString());

    int fd_ = -1;
    int lastOpenErrno_ = 0;
    QString lastOpenProblem_;
    PortLock lock_;
    int32_t baudRate_ = 0; // as configured; 0 before Configure
    std::unique_ptr<SavedLine> saved_;
    std::mutex countersMutex_;
    bool countersKnown_ = false;
    uint64_t lastErrorCount_ = 0;
};
