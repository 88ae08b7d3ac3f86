#pragma once
// The simulated device's remote setup side, in front of the device's own responder: it keeps the
// device's RF settings and its list of 100 paired remotes, and answers as the device does:
// - "Version:F" with the RF status line ("RF:" + model, "RFch:%02d", "RFack:", "RFchk:", the
//   device's own ID after "DID:", the PID after "PID:") and then one "Dev:" line per paired slot;
// - "Setup:RFDEV" opens pairing: each key pressed on a new remote stores it in the first free slot
//   ("Dev:" line with "Saved"), a remote already paired gives its line with "Already";
// - "Setup:RFRCH" (echoed) opens the channel change and "RFch:%02d" names the channel: the device
//   moves to it, and each paired remote whose key is pressed moves too ("Dev:" line with
//   "Set RFch:"); a channel the model does not have is not taken;
// - "Setup:RFREM" (echoed) closes either exchange; "Setup:EXIT" also leaves remote setup mode;
// - outside an exchange, in remote setup mode, a key pressed on an active paired remote gives
//   "DID:" + its ID;
// - "RFpid:" (first 9 characters kept), "RFack:1"/"RFack:0", "RFchk:2"/"RFchk:1" are stored and
//   reported in the next status line;
// - "Dev:%03d=ID,CH.00" pauses, "Dev:%03d=ID,CH,01" resumes the remote in that slot when the ID is
//   the slot's, "Dev:%03d=FFFF-FFFF,FF,FF" empties the slot; each is answered with the slot's
//   "Dev:" line as it now is. A malformed one is only acknowledged.
// A line that the device behind does not take (no ACK and no reply lines: a silent or dropped line,
// or one it refused with garbage, an over-long frame or "error") is not taken here either, and its
// answer goes back as it is; a hang-up stays a hang-up.
// Slot lines are "Dev:%03d=" + ID + "," + channel "%02X" + "," + "01" (active) or "00" (paused);
// an empty slot is "Dev:%03d=FFFF-FFFF,FF,FF".
// Faults of this side (AddFault), as a confused or slow device would show them:
// - "other-slot:NNN:TEXT": the first slot command beginning with TEXT is acknowledged but not
//   taken, and answered with the line of slot NNN carrying the state the command asked for;
// - "short-list:N": every "Version:F" after the first lists only the paired slots below slot N.
// Thread-safe: the answers run on the simulator's thread, key presses and the rest on any thread.

#include <array>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QList>

#include "sim/DeviceSimulator.h"

struct SimSetupFault
{
    enum class Kind { OtherSlot, ShortList };
    Kind kind = Kind::OtherSlot;
    QByteArray linePrefix; // OtherSlot: the slot command it fires on
    int number = 0;        // OtherSlot: the slot whose line answers; ShortList: the slots listed
    friend bool operator==(const SimSetupFault&, const SimSetupFault&) = default;
};

// "other-slot:NNN:TEXT" or "short-list:N"; no value for anything else.
std::optional<SimSetupFault> ParseSimSetupFault(const QByteArray& spec);

class SimSetup
{
  public:
    struct Options
    {
        QByteArray model = modelNames[2];
        QByteArray deviceId = "5A3C-0E71"; // the device's own ID
        int channel = -1;                  // -1: the model's first channel plus 2 (26 or 02)
        QByteArray pid = "8341-0100";
        bool ack = true;
        bool chk = false;
        // The answer to "Version:F" reports the paired slots below this one only: a slow device
        // that has not got to the rest of its list yet (0: none of it).
        int listedSlots = kSlots;
    };

    struct Slot
    {
        QByteArray remoteId;
        int channel = 0;
        bool active = true;
        friend bool operator==(const Slot&, const Slot&) = default;
    };

    enum class Exchange { None, Pairing, ChannelChange };

    static constexpr int kSlots = 100;

    SimSetup();
    explicit SimSetup(const Options& options);

    // Installs this side as the simulator's responder in front of device (the device's own
    // responder; none: the plain ACK), and sends key-press answers through sim. Must outlive the
    // simulator's running.
    void Attach(DeviceSimulator& sim, DeviceSimulator::Responder device = {});

    // The answer to one received line: the device's, with this side's lines after it.
    DeviceSimulator::Answer Answer(const QByteArray& line);
    // This side's reply lines to one received line (state changes included).
    QList<QByteArray> Reply(const QByteArray& line);

    // A key pressed on the remote with this ID (XXXX-XXXX, hex digits): the lines the device sends
    // for it, sent at once when attached. None for an ID of another form.
    QList<QByteArray> PressRemoteKey(const QByteArray& remoteId, int key = 1);

    // The current status line, as "Version:F" would get it.
    QByteArray StatusLine() const;
    std::optional<Slot> SlotAt(int slot) const;
    // Puts a remote into a slot (a device that already has remotes); nullopt empties it.
    void SetSlot(int slot, const std::optional<Slot>& remote);
    int Channel() const;
    bool Ack() const;
    bool Chk() const;
    QByteArray Pid() const;
    Exchange OpenExchange() const;
    bool InSetupMode() const;
    void AddFault(const SimSetupFault& fault);

  private:
    QList<QByteArray> ReplyLocked(const QByteArray& line);
    QList<QByteArray> PressLocked(const QByteArray& remoteId, int key);
    QByteArray SlotLineLocked(int slot) const;
    QByteArray StatusLineLocked() const;
    int FindRemoteLocked(const QByteArray& remoteId) const;
    QList<QByteArray> SlotCommandLocked(const QByteArray& line);
    std::optional<QByteArray> OtherSlotAnswerLocked(const QByteArray& line);
    int ListedSlotsLocked();

    const QByteArray model_;
    const QByteArray deviceId_;
    const int listedSlots_;
    mutable std::mutex mutex_;
    DeviceSimulator* sim_ = nullptr;
    DeviceSimulator::Responder device_;
    std::array<std::optional<Slot>, kSlots> slots_;
    int channel_ = 0;
    QByteArray pid_;
    bool ack_ = true;
    bool chk_ = false;
    bool setupMode_ = false;
    Exchange exchange_ = Exchange::None;
    QList<SimSetupFault> otherSlotFaults_;
    std::optional<int> rereadListed_; // short-list
    int versionAnswers_ = 0;
};

// The channels a model has: V-QX-PLNW 0 to 15, V-QX-HV55 24 to 31 and 33 to 37.
QList<int> SimRfChannels(const QByteArray& model);

// A key-press request typed to the simulator: "press XXXX-XXXX" gives the remote's ID.
std::optional<QByteArray> ParseRemotePress(const QByteArray& line);
