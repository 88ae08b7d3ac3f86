#pragma once
// The simulated device's own protocol on top of DeviceSimulator: it keeps the key table and the
// transmit entries it is sent and answers the commands of a register, a read back and the test
// fires as the device does:
// - "Kdata:%02d" key rows with eight slots ",ddd(dd:dd)" or ",---(--:--)" are checked, put into the
//   working key table and acknowledged; a row that is not in that form is neither taken nor
//   acknowledged;
// - "Ksave" copies the working key table to the saved one, the table the device keeps and reads
//   back; it is answered by the ACK byte or, by option (KsaveAnswer), by its reply line;
// - the field lines "Twc:", "Twb:", "Twr:", "Twp:", "Twd:" are checked and collected ("Twc:" starts
//   a new set) and "Tws:%03d" stores the set as that entry; a malformed line is not acknowledged;
// - "Kload" is answered, without an ACK unless asked for (kloadAck), by one "Kdata:" line per key
//   of the saved table in the same form and then "Kload:End";
// - "Twf:%03d" and "Twt:%03d,%03d" are acknowledged and recorded as fired;
// - every other line gets the ACK byte (and the identification, from DeviceSimulator).
// Faults, each for the first line that begins with a given text, once: leave out its ACK (the line
// is still taken), delay its answer (the answers to later lines do not wait for it) or send a
// second ACK after it; or refuse the line (it is not taken) and answer it with nothing, with garbage
// bytes, with a frame of 9,000 bytes without terminator or with "error", hang up, or stop reading
// (stall) from that line on. A reply line of the device can be lost, cut short or doubled on its
// way, as line noise or a confused device would do, and "Kload:End" can come too early.
// Thread-safe: the answers run on the simulator's thread, the rest on any thread.

#include <array>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "sim/DeviceSimulator.h"

struct SimFault
{
    enum class Kind {
        DropAck,
        Delay,
        Silent,
        HangUp,
        Garbage,
        Overlong,
        Error,
        Stall,
        LoseLine,
        DoubleAck, // a second ACK byte delayMs after the line's answer
        CutLine,   // the reply line cut to its first kSimCutLineBytes bytes
        TwiceLine, // the reply line sent twice, the second copy with other steps
        EndBefore, // "Kload:End" just before the reply line instead of at the end
    };
    Kind kind = Kind::DropAck;
    // The fault fires on the first received line beginning with this text; LoseLine, CutLine,
    // TwiceLine and EndBefore: on the first reply line the device sends that begins with it.
    QByteArray linePrefix;
    int delayMs = 0; // Delay and DoubleAck only
    friend bool operator==(const SimFault&, const SimFault&) = default;
};

// "drop-ack:TEXT", "delay:MS:TEXT", "double-ack:MS:TEXT", "silent:TEXT", "hang-up:TEXT",
// "garbage:TEXT", "overlong:TEXT", "error:TEXT", "stall:TEXT", "lose-line:TEXT", "cut-line:TEXT",
// "twice-line:TEXT" or "end-before:TEXT", e.g. "drop-ack:Kdata:05", "delay:1500:Kdata:05" or
// "lose-line:Kdata:08" (the device's own line for key 8 lost to line noise); no value for anything
// else (an empty TEXT included).
std::optional<SimFault> ParseSimFault(const QByteArray& spec);

// How much of a reply line a CutLine fault leaves, before its CR LF.
inline constexpr int kSimCutLineBytes = 25;

// The bytes of a garbled answer: every byte value once, control bytes included, but for the ACK and
// the full stop, which are signals to the tool; no CR LF pair, so they reach the tool as one frame.
QByteArray SimGarbage();
// A frame longer than the tool takes in one piece: capital letters without any terminator (so no
// ACK, full stop or line end either).
inline constexpr int kSimOverlongBytes = 9000;
QByteArray SimOverlongFrame();
// The reply line of a refused command.
inline constexpr char kSimErrorReply[] = "error";

// A notice line as the device sends it in normal operation: "Dev:KID:%02X" names a key,
// "DID:KNO:%02d, R%02d" a key and a step.
QByteArray SimKeyNotice(int key);
QByteArray SimKeyStepNotice(int key, int step);

class SimDevice
{
  public:
    // How the device answers "Ksave".
    enum class KsaveAnswer {
        Ack,         // the ACK byte
        Line,        // the reply line "Ksave" alone
        LineWithAck, // "Ksave", the ACK byte, CR LF, in one write
        AckThenLine, // the ACK byte at once, the reply line "Ksave" ksaveLineDelayMs later
    };

    struct Options
    {
        KsaveAnswer ksaveAnswer = KsaveAnswer::Ack;
        int ksaveLineDelayMs = 30; // AckThenLine only
        bool kloadAck = false;     // the ACK byte before the key lines of "Kload"
    };

    static constexpr int kKeys = 70, kEntries = 200;

    SimDevice();
    explicit SimDevice(Options options);

    // Installs this device as the simulator's responder; the device must outlive the simulator's
    // running (or be detached with sim.SetResponder(nullptr)).
    void Attach(DeviceSimulator& sim);
    // The simulator a stall fault stops reading. Attach sets it; a device behind another responder
    // (SimSetup, SimLoader) is told here. Without one a stall only leaves its line unanswered.
    void SetSimulator(DeviceSimulator* sim);

    // The answer to one received line.
    DeviceSimulator::Answer Answer(const QByteArray& line);

    // The saved key row of key 1 to 70 in wire form, "Kdata:%02d" and eight slots, as "Kload" reads
    // it back: empty slots until a row is received and then saved by "Ksave".
    QByteArray KeyRow(int key) const;
    // The row of key 1 to 70 in the working table: the last row received, saved or not.
    QByteArray WorkingKeyRow(int key) const;
    // Replaces a key row in both tables (a device that already holds a key table); false when the
    // line is not a key row for 1 to 70.
    bool SetKeyRow(const QByteArray& line);
    // The field lines stored for entry 1 to 200 by "Tws:", oldest set replaced by the newest; no
    // value when none was stored.
    std::optional<QList<QByteArray>> Entry(int n) const;
    // The "Twf:" and "Twt:" commands received, oldest first.
    QList<QByteArray> Fired() const;
    // Extra lines sent in the answer to "Kload" before "Kload:End" (garbage, keys out of range).
    void SetExtraKloadLines(const QList<QByteArray>& lines);

    void AddFault(const SimFault& fault);
    void ClearFaults();

    // Lines answered so far and the bytes of all answers (ACKs and reply lines with their CR LF).
    qint64 LinesTaken() const;
    qint64 AnswerBytes() const;

  private:
    // The answer with the fault for the line applied; stalls is set to the simulator to stop reading.
    DeviceSimulator::Answer AnswerWithFaults(const QByteArray& line, DeviceSimulator*& stalls);
    DeviceSimulator::Answer AnswerLocked(const QByteArray& line);
    std::optional<SimFault> TakeFault(const QByteArray& line);
    // Applies the faults on reply lines (lost, cut, doubled, "Kload:End" too early), each once.
    void ApplyReplyLineFaults(QList<QByteArray>& lines);
    // Puts the answer to "Ksave" into the form the options ask for.
    void ShapeKsaveAnswer(DeviceSimulator::Answer& answer) const;

    const Options options_;
    mutable std::mutex mutex_;
    DeviceSimulator* sim_ = nullptr;
    std::array<QByteArray, kKeys> workingRows_;
    std::array<QByteArray, kKeys> savedRows_;
    std::array<std::optional<QList<QByteArray>>, kEntries> entries_;
    QList<QByteArray> pendingFields_;
    QList<QByteArray> fired_;
    QList<QByteArray> extraKloadLines_;
    QList<SimFault> faults_;
    qint64 linesTaken_ = 0;
    qint64 answerBytes_ = 0;
};

// "ack", "line", "line-with-ack" or "ack-then-line", the words of vqx-sim's --ksave-answer; no value
// for any other word.
std::optional<SimDevice::KsaveAnswer> ParseSimKsaveAnswer(const QByteArray& word);
