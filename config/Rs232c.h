#pragma once
// The port settings and link flags of the one serial link, kept together so that the COM dialog
// and the port search can take a snapshot of the whole record and put it back whole.

#include <atomic>
#include <cstdint>

#include <QString>

// A bool that the receive thread and the GUI thread both touch, copyable for snapshots.
class LinkFlag
{
public:
    LinkFlag() = default;
    LinkFlag(bool v) : value_(v) {}
    LinkFlag(const LinkFlag& other) : value_(other.value_.load()) {}
    LinkFlag& operator=(const LinkFlag& other)
    {
        value_.store(other.value_.load());
        return *this;
    }
    LinkFlag& operator=(bool v)
    {
        value_.store(v);
        return *this;
    }
    operator bool() const { return value_.load(); }

private:
    std::atomic<bool> value_{false};
};

struct RS232C
{
    QString PortName;
    int32_t BaudRate = 0;
    int32_t ByteSize = 0;
    int32_t StopBits = 0;
    QString Parity;
    QString SendHead;
    QString SendDlmt;
    QString RecvDlmt;
    int32_t RecvTout = 0;
    LinkFlag portOpen;
    LinkFlag recvRunning;
    LinkFlag linkFault;
};

// The settings and link flags in use, for the whole run.
extern RS232C rs232c;
