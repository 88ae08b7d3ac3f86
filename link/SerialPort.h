#pragma once
// A serial port on POSIX termios: exclusive open, raw mode, any bit rate (termios2), line error
// counters where the driver keeps them. Reads never block; a hang-up reads as a failure.

#include <cstdint>
#include <mutex>

#include <QByteArray>
#include <QString>

#include "link/Framing.h"

class SerialPort
{
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // "COMn" names /dev/ttyS(n-1); any other name is a device path. Empty for an empty name.
    static QString DevicePathFor(const QString& portName);

    // Opens the port for this program alone. False (with a reason) when it is absent, busy, not
    // permitted or not a serial device.
    bool Open(const QString& portName, QString* error = nullptr);
    // Raw mode with the given parameters, no flow control, DTR and RTS off.
    bool Configure(const PortParameters& parameters);
    // Drops DTR and RTS and closes. Safe when closed.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Bytes waiting in the driver; -1 when the port failed.
    int BytesWaiting() const;
    // Reads what is there without blocking: the count read, 0 when nothing is waiting, -1 when
    // the port failed or hung up.
    int64_t Read(char* buffer, int64_t capacity);
    // Writes the whole frame, waiting at most timeoutMs for the driver to take it.
    bool Write(const QByteArray& data, int timeoutMs = 2000);

    // True when framing, overrun, parity or break counters moved since the last call; the change
    // is taken (cleared) by the call. Drivers without counters never report one.
    bool TakeLineErrors();

private:
    int fd_ = -1;
    std::mutex countersMutex_;
    bool countersKnown_ = false;
    uint64_t lastErrorCount_ = 0;
};
