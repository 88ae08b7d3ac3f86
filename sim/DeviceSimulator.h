#pragma once
// A stand-in for the device at the far end of the serial link. It opens a pseudo-terminal, links a
// chosen path to its terminal side (the tool opens that path as its port), records every command line
// it receives and answers like the device: the ACK byte for each line and the identification line for
// "V", "Ver" and "Version". It can be told to misbehave from any thread: stay silent, drop or delay
// ACKs, send garbage, over-long frames or raw bytes, pace its output at a real bit rate, hang up and
// come back on the same path.
//
// A pseudo-terminal has no line errors: it cannot raise framing, parity or overrun errors, and a break
// sent on it (tcsendbreak) reaches the other side as nothing at all. Those paths of the tool need to be
// tested below the port.
//
// One thread per running simulator does all port I/O; it blocks in poll() and needs no Qt event loop.
// Start, Stop, Restart and HangUp are meant for one controlling thread; everything else may be called
// from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <time.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include "link/DeviceModel.h"

class SimLineSplitter;

class DeviceSimulator
{
  public:
    struct Options
    {
        QByteArray model = modelNames[2];  // V-QX-HV55, or modelNames[1] for V-QX-PLNW
        QString linkPath;                  // the path the tool opens; required
        QByteArray recvDelimiter = "CRLF"; // "CRLF", "CR", "LF", "ETX" or "NONE"
        bool stxHead = false;              // an STX inside a line starts a new line
        int paceBaud = 0;                  // 0: write as fast as the terminal takes it
    };

    // Extra reply lines (without line end) for a received command, sent after its ACK. Runs on the
    // simulator's thread; it must not call Start, Stop, Restart or HangUp.
    using CommandHandler = std::function<QList<QByteArray>(const QByteArray& line)>;
    // Sees every received line, also while silent, just before it is recorded. Runs on the
    // simulator's thread.
    using LineObserver = std::function<void(const QByteArray& line)>;

    explicit DeviceSimulator(Options options);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Opens a new pseudo-terminal, points the link path at it and starts answering. False, with
    // ErrorString() saying why, when the options are invalid or the terminal or link cannot be made.
    bool Start();
    // Stops answering, closes the terminal and removes the link (when it still points at it).
    void Stop();
    // Comes back after a hang-up (or a stop) on a new pseudo-terminal under the same link path.
    bool Restart();
    // Closes the terminal as an unplugged adapter would: the tool's side sees a hang-up (POLLHUP, and
    // EIO on writing) and the link is left pointing at a device that no longer exists.
    void HangUp();

    bool IsRunning() const;
    QString ErrorString() const;
    QString LinkPath() const;
    // The terminal device the link points at, e.g. /dev/pts/3; empty while not running.
    QString SlavePath() const;

    // Every command line received so far, without head and delimiter, oldest first.
    QList<QByteArray> ReceivedLines() const;
    void ClearReceived();
    // Blocks until at least count lines have been received; false when timeoutMs ran out first.
    bool WaitForLines(int count, int timeoutMs) const;

    // Faults.
    void SetSilent(bool silent); // record lines, answer nothing
    void DropAcks(int count);    // leave out the next count ACKs (other replies still go)
    void SetAckDelayMs(int ms);  // hold each reply this long before sending it
    void SetPaceBaud(int baud);  // send at about 10 bits per byte; 0 for full speed
    void SendRaw(const QByteArray& bytes);
    void SendGarbage(int bytes);  // random bytes, control bytes included
    void SendOverlong(int bytes); // printable text without any terminator

    void SetCommandHandler(CommandHandler handler);
    void SetLineObserver(LineObserver observer);

  private:
    using Clock = std::chrono::steady_clock;

    // Bytes waiting to be written, held back until notBefore. The bytes are never modified here: they
    // may still be shared with the caller's copy.
    struct Pending
    {
        QByteArray bytes;
        qsizetype sent = 0;
        Clock::time_point notBefore;
    };

    bool OpenTerminal();
    bool PointLinkAtTerminal();
    void RemoveLinkIfOurs();
    void StopThread();
    void CloseTerminal();
    void Fail(const QString& message);

    void Run();
    std::optional<timespec> PollTimeout(Clock::time_point now, Clock::time_point quietAt, bool quietPending,
                                        bool& writeNow);
    void DrainWake();
    bool ReadFromTerminal(SimLineSplitter& splitter, Clock::time_point& quietAt);
    void HandleLine(const QByteArray& line);
    void WriteDueOutput(Clock::time_point now);
    void Enqueue(const QByteArray& bytes, Clock::time_point notBefore);
    void Wake();

    const Options options_;
    int delimiterCode_ = 0;

    // mutex_ guards received_ to slavePath_. linkTarget_, the descriptors and thread_ belong to the
    // controlling thread; the simulator's thread reads the terminal's descriptors, which change only
    // while it is not running. The wake-up pipe lives as long as the object.
    mutable std::mutex mutex_;
    mutable std::condition_variable linesChanged_;
    QList<QByteArray> received_;
    std::deque<Pending> output_;
    bool silent_ = false;
    int acksToDrop_ = 0;
    int ackDelayMs_ = 0;
    int paceBaud_ = 0;
    CommandHandler handler_;
    LineObserver observer_;
    QString error_;
    QString slavePath_;
    QString linkTarget_; // what the link was pointed at, until it is removed

    int masterFd_ = -1;
    int slaveFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    Clock::time_point nextPacedByte_{}; // the simulator's thread only: when the next paced byte may go
};

// Points the tool's settings file at a port: section "COMPORT", key "PortName". Every other section,
// key and comment stays as it was. False, with *error saying why, when the file cannot be written.
bool WriteToolPortName(const QString& iniPath, const QString& portName, QString* error);
