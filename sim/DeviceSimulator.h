#pragma once
// A stand-in for the device at the far end of the serial link. It opens a pseudo-terminal, links a
// chosen path to its terminal side (the tool opens that path as its port), records every command line
// it receives and answers like the device: the ACK byte for each line and the identification line for
// "V", "Ver" and "Version"; a responder (SimDevice) adds the device's own protocol. It can be told to
// misbehave from any thread: stay silent, drop or delay ACKs, send garbage, over-long frames or raw
// bytes, run the line at a real bit rate, hang up and come back on the same path.
//
// A pseudo-terminal has no line errors: it cannot raise framing, parity or overrun errors, and a break
// sent on it (tcsendbreak) reaches the other side as nothing at all. Those paths of the tool need to be
// tested below the port.
//
// Answers go out in the order their lines came in, as from a device that handles one line after
// another: a held answer (SetAckDelayMs, a responder's delayMs) holds the answers after it too. Two
// kinds of bytes keep their own time instead and let later answers pass: an answer a responder marks
// as not keeping order (one slow answer, e.g. a late ACK of one line, while the lines after it are
// answered at once) and an answer's follow-ups (bytes written a given time after the answer itself
// went out, whatever arrives meanwhile). Bytes already being written are never interleaved.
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
#include <QStringList>

#include "config/DeviceModel.h"

class SimLineSplitter;

class DeviceSimulator
{
  public:
    struct Options
    {
        QByteArray model = modelNames[2];  // V-QX-HV55, or modelNames[1] for V-QX-PLNW
        QString linkPath;                  // the path the tool opens; required
        QByteArray recvDelimiter = "CRLF"; // "CRLF", "CR", "LF", "ETX" or "NONE"
        bool stxHead = false;              // lines start with STX; without it an STX is text
        int paceBaud = 0;                  // 0: write as fast as the terminal takes it
        // Creates the link's folder (and those above it) when missing, and removes the ones it
        // created when the link goes and they are empty, as udev does with /dev/serial/by-id.
        bool makeLinkFolder = false;
    };

    // A link name such as udev gives a USB serial adapter in /dev/serial/by-id, e.g.
    // "usb-VESKAL_V-QX-HV55_1234-if00-port0".
    static QString ByIdLinkName(const QByteArray& model, const QString& serial);

    // Extra reply lines (without line end) for a received command, sent after its ACK. Runs on the
    // simulator's thread; it must not call Start, Stop, Restart or HangUp.
    using CommandHandler = std::function<QList<QByteArray>(const QByteArray& line)>;
    // Sees every received line, also while silent, just before it is recorded. Runs on the
    // simulator's thread.
    using LineObserver = std::function<void(const QByteArray& line)>;

    // Bytes sent afterMs milliseconds after the answer they belong to has gone out; with afterMs 0
    // they go out in the same write, right after the answer.
    struct FollowUp
    {
        int afterMs = 0;
        QByteArray bytes{};
        friend bool operator==(const FollowUp&, const FollowUp&) = default;
    };

    // The answer a responder gives to one received line.
    struct Answer
    {
        bool ack = true;           // the ACK byte first (DropAcks still leaves it out)
        QList<QByteArray> lines{}; // reply texts without line end, after the ACK and the identification
        int delayMs = 0;           // held this much longer than SetAckDelayMs holds it
        // False: the answers to later lines do not wait for this one while it is held.
        bool keepsOrder = true;
        bool hangUp = false;         // answer nothing and hang up, as an unplugged adapter would
        bool identify = true;        // the identification for "V", "Ver", "Version" (a loader has its own)
        QByteArray raw{};            // bytes sent as they are, right after the ACK
        QList<FollowUp> followUps{}; // sent after the answer even when it is empty (not while silent)
    };
    // Decides the answer to each received line in place of the plain ACK; the command handler's lines
    // still follow. Runs on the simulator's thread, not while silent, before the line is recorded (so
    // a waiter that sees the line recorded sees what the responder did with it). It must not call
    // Start, Stop, Restart or HangUp.
    using Responder = std::function<Answer(const QByteArray& line)>;

    explicit DeviceSimulator(Options options);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Opens a new pseudo-terminal, points the link path at it and starts answering. False, with
    // ErrorString() saying why, when the options are invalid or the terminal or link cannot be made.
    bool Start();
    // Stops answering, closes the terminal and removes the link (when it still points at it): an
    // adapter pulled out. The tool's side sees a hang-up and the port's name is gone; Start brings
    // it back under the same name.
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
    // Every byte received so far, exactly as it came in: heads, delimiters and unfinished lines
    // included, also while silent.
    QByteArray ReceivedBytes() const;
    // Forgets the lines and the bytes received so far.
    void ClearReceived();
    // Blocks until at least count lines have been received; false when timeoutMs ran out first.
    bool WaitForLines(int count, int timeoutMs) const;
    // Blocks until at least count bytes have been received; false when timeoutMs ran out first.
    bool WaitForBytes(qsizetype count, int timeoutMs) const;

    // Faults.
    void SetSilent(bool silent); // record lines, answer nothing
    void DropAcks(int count);    // leave out the next count ACKs (other replies still go)
    void SetAckDelayMs(int ms);  // hold each reply this long before sending it
    // Runs the line at baud, about 10 bits per byte, both ways: a received line is answered no sooner
    // than its last byte would have arrived, and replies go out at that rate. 0 for full speed.
    void SetPaceBaud(int baud);
    // Stops taking bytes from the line, as a device that no longer reads: what the tool writes piles
    // up in the terminal until the tool's writes stall. false takes in what piled up.
    void SetStalled(bool stalled);
    void SendRaw(const QByteArray& bytes);
    // Bytes queued to go out (answers and raw bytes) that the tool's side has not taken yet.
    qsizetype PendingOutputBytes() const;
    void SendGarbage(int bytes);  // random bytes, control bytes included
    void SendOverlong(int bytes); // printable text without any terminator

    void SetCommandHandler(CommandHandler handler);
    void SetLineObserver(LineObserver observer);
    void SetResponder(Responder responder);

  private:
    using Clock = std::chrono::steady_clock;

    // Bytes waiting to be written, held back until notBefore. The bytes are never modified here: they
    // may still be shared with the caller's copy. An item that keeps order holds every item after it
    // until it has gone; its follow-ups are queued when its last byte has been written.
    struct Pending
    {
        QByteArray bytes{};
        qsizetype sent = 0;
        Clock::time_point notBefore{};
        bool keepsOrder = true;
        QList<FollowUp> followUps{};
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
    // arrivedAt: when the line's last byte came in (later than now on a paced line).
    void HandleLine(const QByteArray& line, Clock::time_point arrivedAt);
    void WriteDueOutput(Clock::time_point now);
    // With mutex_ held: the item to write next, or output_.end() when none may go yet; *readyAt (when
    // not null) is set to the earliest time one may go when none may go now.
    std::deque<Pending>::iterator NextOutput(Clock::time_point now,
                                             std::optional<Clock::time_point>* readyAt);
    void Enqueue(Pending item);
    void Wake();

    const Options options_;
    int delimiterCode_ = 0;

    // mutex_ guards received_ to slavePath_. linkTarget_, the descriptors and thread_ belong to the
    // controlling thread; the simulator's thread reads the terminal's descriptors, which change only
    // while it is not running, or closes them itself as its last act when a responder hangs up (the
    // controlling thread touches them again only after joining it). The wake-up pipe lives as long as
    // the object.
    mutable std::mutex mutex_;
    mutable std::condition_variable linesChanged_;
    QList<QByteArray> received_;
    QByteArray receivedBytes_;
    bool stalled_ = false;
    std::deque<Pending> output_;
    bool silent_ = false;
    int acksToDrop_ = 0;
    int ackDelayMs_ = 0;
    int paceBaud_ = 0;
    CommandHandler handler_;
    LineObserver observer_;
    Responder responder_;
    QString error_;
    QString slavePath_;
    QString linkTarget_;      // what the link was pointed at, until it is removed
    QStringList madeFolders_; // folders created for the link, deepest first

    int masterFd_ = -1;
    int slaveFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    // The simulator's thread only: when the last paced byte sent has crossed the line, when the last
    // received byte has arrived on a paced line, and a hang-up a responder asked for.
    Clock::time_point outputFreeAt_{};
    Clock::time_point inputFreeAt_{};
    bool hangUpRequested_ = false;
};

// Points the tool's settings file at a port: section "COMPORT", key "PortName". Every other section,
// key and comment stays as it was. False, with *error saying why, when the file cannot be written.
bool WriteToolPortName(const QString& iniPath, const QString& portName, QString* error);
