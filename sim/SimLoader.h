#pragma once
// The simulated device's boot loader. It sits in front of the device's own responder: while the
// device runs, every line goes to that responder, and "Reset" after "DNL:0011" restarts the device
// as its boot loader, which
// - announces itself with a line containing "V-QX-Loader" (and answers "V", "Ver", "Version" so);
// - takes "ErasePage:%03d", answers "Download Ready ?" with one "Erase Page No.%03d" line per page
//   and then "Please send [.hex] file";
// - takes "AckLno:%03d" and then the HEX lines: it checks each record, answers "error" for a bad one
//   and takes nothing more, sends a full stop after every Nth line as "AckLno:" asked, and keeps the
//   records it received; while it waits for them every line but its own commands and the
//   identification requests is a HEX record, so "DNL:0011" then gets "error";
// - on "Reset" leaves for the device, whole image or not (the device then runs and acknowledges every
//   line as before). An older loader, chosen with reannounceOnReset, starts over as the loader and
//   announces itself again instead, until a whole image has come.
// Faults: no announcement, an "error" in place of the erase, a full stop left out, and at a chosen
// HEX line (the end record too) "error", a hang-up, garbage bytes or a frame of 9,000 bytes in place
// of its answer (the record is taken), a restart of the loader with its announcement (what it had is
// lost), or a stall; on "Reset" a loader that stays, or a device that comes back silent. A stall: the loader stops reading there and takes nothing more but its
// commands. The line's pace is the simulator's (SetPaceBaud). Thread-safe: the answers run on the
// simulator's thread, the rest on any thread.

#include <chrono>
#include <functional>
#include <mutex>

#include <QByteArray>
#include <QList>
#include <QString>

#include "sim/DeviceSimulator.h"

class SimLoader
{
  public:
    struct Options
    {
        int restartMs = 50;       // from "Reset" to the announcement
        int erasePageMs = 2;      // per page erased, before "Please send [.hex] file"
        int ackDelayMs = 0;       // each full stop is held this long
        bool announce = true;     // fault when false: the loader starts without a word
        bool reannounceOnReset = false; // "Reset" before the end record restarts the loader
        bool eraseError = false;  // fault: "Download Ready ?" is answered "error", nothing erased
        int dropAckAfterLine = 0; // fault: the full stop after this HEX line is left out
        int errorAtLine = 0;      // fault: this HEX line is answered "error", whatever it holds
        int hangUpAtLine = 0;     // fault: the line hangs up when this HEX line arrives
        int garbageAtLine = 0;    // fault: garbage bytes answer this HEX line (no full stop)
        int overlongAtLine = 0;   // fault: a frame of 9,000 bytes answers this HEX line (no full stop)
        int stallAtLine = 0;      // fault: the simulator stops reading when this HEX line arrives
        int announceAtLine = 0;   // fault: the loader restarts at this HEX line and announces itself
        bool stayOnReset = false; // fault: "Reset" leaves the device in its loader, which answers as before
        bool silentAfterReset = false; // fault: after leaving the loader the device answers nothing
        friend bool operator==(const Options&, const Options&) = default;
    };

    // One full stop sent: the HEX line it followed, and whether the next line arrived only once the
    // full stop was due out (the sender waited for it). Telling the two apart needs ackDelayMs above
    // 0; judged is false while no further line has come.
    struct Ack
    {
        int afterLine = 0;
        bool judged = false;
        bool waitedFor = false;
        friend bool operator==(const Ack&, const Ack&) = default;
    };

    // Short notices of what the loader does ("boot loader started", "firmware received: ..."), for a
    // person watching the simulator. Runs on the simulator's thread.
    using EventObserver = std::function<void(const QString& event)>;

    SimLoader();
    explicit SimLoader(Options options);

    // Installs the loader as the simulator's responder in front of device (the device's own
    // responder; none: the plain ACK), and stops that simulator reading on a stall. The loader must
    // outlive the simulator's running.
    void Attach(DeviceSimulator& sim, DeviceSimulator::Responder device = {});

    // The answer to one received line.
    DeviceSimulator::Answer Answer(const QByteArray& line);

    void SetOptions(const Options& options);
    void SetEventObserver(EventObserver observer);

    bool InLoader() const;
    // The records of the last transfer, in the order received (empty lines left out).
    QList<QByteArray> Image() const;
    // The end record of the last transfer has come.
    bool ImageComplete() const;
    // The pages asked for by the last "ErasePage:%03d".
    int ErasePages() const;
    // HEX lines of the last transfer, empty ones included.
    int HexLinesReceived() const;
    // The full stops of the last transfer.
    QList<Ack> Acks() const;
    // Times the device has restarted as the loader.
    int LoaderStarts() const;
    // The device left the loader and answers nothing (silentAfterReset).
    bool Silent() const;

  private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Device, Announced, Receiving, Done, Failed };

    DeviceSimulator::Answer AnswerLocked(const QByteArray& line, Clock::time_point now);
    DeviceSimulator::Answer StartLoader();
    DeviceSimulator::Answer TakeHexLine(const QByteArray& line, Clock::time_point now);
    void Notify(const QString& event);

    mutable std::mutex mutex_;
    Options options_;
    EventObserver observer_;
    DeviceSimulator::Responder device_;
    DeviceSimulator* sim_ = nullptr;
    bool stallPending_ = false; // a stall fault fired: the simulator is told once the lock is let go
    Phase phase_ = Phase::Device;
    bool armed_ = false; // "DNL:0011" came: the next "Reset" starts the loader
    bool silent_ = false; // left the loader with silentAfterReset: nothing is answered
    int erasePages_ = 0;
    int ackInterval_ = 0;
    int hexLines_ = 0;
    int loaderStarts_ = 0;
    QList<QByteArray> image_;
    bool complete_ = false;
    QList<Ack> acks_;
    Clock::time_point lastAckDue_{};
};

// Sets one loader fault in options: "no-announce", "reannounce", "erase-error", "stay-on-reset",
// "silent-after-reset", "drop-ack:N", "error:N", "hang-up:N", "garbage:N", "overlong:N",
// "announce:N" or "stall:N" with N a HEX line number from 1;
// false, with options unchanged, for anything else.
bool ParseSimLoaderFault(const QByteArray& spec, SimLoader::Options& options);

// A firmware file of our own making: dataBytes of a fixed pattern from address 0 in data records of
// recordBytes (1 to 255), an extended linear address record before each 64 KiB, the end record; CR LF
// line ends.
QByteArray SimFirmwareHex(int dataBytes, int recordBytes = 16);
