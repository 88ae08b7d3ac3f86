/*
 * Plays the setup side of a simulated device: a table of paired remotes, the radio settings, and
 * the exchange that is open. A received line goes to the device's own responder first, and the
 * setup lines from Reply are added to that answer. A key press comes in separately through
 * PressRemoteKey, and its effect depends on the exchange and setup mode that earlier commands left
 * behind. One mutex guards this shared state: the methods ending in Locked expect it to be held,
 * and the public ones take it, so a Locked method must not call those.
 */
#include "sim/SimSetup.h"

#include <algorithm>
#include <cstdio>

#include "sim/SimProtocol.h"

namespace {

constexpr char kVersionFull[] = "Version:F";
constexpr char kPairingOpen[] = "Setup:RFDEV";
constexpr char kChannelChangeOpen[] = "Setup:RFRCH";
constexpr char kExchangeClose[] = "Setup:RFREM";
constexpr char kSetupExit[] = "Setup:EXIT";
constexpr char kChannelCommand[] = "RFch:";
constexpr char kPidCommand[] = "RFpid:";
constexpr char kAckCommand[] = "RFack:";
constexpr char kChkCommand[] = "RFchk:";
constexpr char kSlotCommand[] = "Dev:";
constexpr char kEmptyId[] = "FFFF-FFFF";
constexpr char kPressWord[] = "press ";
constexpr qsizetype kIdLength = 9;
constexpr qsizetype kPidLength = 9;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Four hex digits, a dash and four more, in either case, such as "12ab-34CD". The empty id
// FFFF-FFFF has this shape too, so callers that need a real remote must exclude it themselves.
bool IsRemoteId(QByteArrayView id)
{
    if (id.size() != kIdLength || id[4] != '-')
        return false;
    for (qsizetype i = 0; i < kIdLength; ++i) {
        if (i != 4 && HexValue(id[i]) < 0)
            return false;
    }
    return true;
}

// Exactly count decimal digits; their value, or -1.
int Digits(QByteArrayView text, qsizetype count)
{
    if (text.size() != count)
        return -1;
    int value = 0;
    for (char c : text) {
        // Signs and blanks fail as well, which toInt would let through: with count 3, "005" gives
        // 5 while "+05" and "5" give -1.
        if (!IsDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

QByteArray Printed(const char* format, int a, const QByteArray& text = {}, int b = 0, const char* tail = "")
{
    char buffer[96];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, text.constData(), b, tail);
    // snprintf returns the length the whole text would have had, or a negative number on an error.
    // The bound turns these into a cut text of at most 95 bytes or an empty one, never a read past
    // the buffer.
    return QByteArray(buffer, qBound(0, n, int(sizeof buffer) - 1));
}

} // namespace

QList<int> SimRfChannels(const QByteArray& model)
{
    QList<int> channels;
    if (model == modelNames[1]) {
        for (int ch = 0; ch <= 15; ++ch)
            channels.append(ch);
    } else {
        for (int ch = 24; ch <= 37; ++ch) {
            // Channel 32 is not offered, so the list runs 24 to 31 and 33 to 37.
            if (ch != 32)
                channels.append(ch);
        }
    }
    return channels;
}

std::optional<QByteArray> ParseRemotePress(const QByteArray& line)
{
    if (!line.startsWith(kPressWord))
        return std::nullopt;
    // Upper case here matches the form in which pairing stores ids, so "press 12ab-34cd" yields
    // 12AB-34CD.
    const QByteArray id = line.mid(qstrlen(kPressWord)).trimmed().toUpper();
    if (!IsRemoteId(id) || id == kEmptyId)
        return std::nullopt;
    return id;
}

std::optional<SimSetupFault> ParseSimSetupFault(const QByteArray& spec)
{
    constexpr char kOtherSlot[] = "other-slot:";
    constexpr char kShortList[] = "short-list:";
    SimSetupFault fault;
    if (spec.startsWith(kOtherSlot)) {
        const QByteArray rest = spec.mid(qstrlen(kOtherSlot));
        fault.kind = SimSetupFault::Kind::OtherSlot;
        // "other-slot:005:Dev:003" leaves "005:Dev:003" in rest: the number is 5, and the prefix,
        // taken from index 4, is "Dev:003". The size test below comes before rest[3], so a short
        // rest is refused without being indexed.
        fault.number = Digits(QByteArrayView(rest.left(3)), 3);
        fault.linePrefix = rest.mid(4);
        if (fault.number < 0 || fault.number >= SimSetup::kSlots || rest.size() <= 3 || rest[3] != ':' ||
            fault.linePrefix.isEmpty())
            return std::nullopt;
        return fault;
    }
    if (spec.startsWith(kShortList)) {
        bool ok = false;
        fault.kind = SimSetupFault::Kind::ShortList;
        fault.number = spec.mid(qstrlen(kShortList)).toInt(&ok);
        if (!ok || fault.number < 0 || fault.number > SimSetup::kSlots)
            return std::nullopt;
        return fault;
    }
    return std::nullopt;
}

SimSetup::SimSetup() : SimSetup(Options{}) {}

SimSetup::SimSetup(const Options& options)
    : model_(options.model), deviceId_(options.deviceId),
      listedSlots_(std::clamp(options.listedSlots, 0, int(kSlots))), pid_(options.pid.left(kPidLength)),
      ack_(options.ack), chk_(options.chk)
{
    const QList<int> channels = SimRfChannels(model_);
    // A channel the model does not have is replaced by the third in its list: 2 for the model with
    // channels 0 to 15, 26 for the others.
    channel_ = channels.contains(options.channel) ? options.channel : channels.value(2);
}

void SimSetup::Attach(DeviceSimulator& sim, DeviceSimulator::Responder device)
{
    {
        std::lock_guard lock(mutex_);
        sim_ = &sim;
        device_ = std::move(device);
    }
    // The responder captures this object by pointer, so the object must outlive the simulator's
    // use of it. The lock is already released here, since Answer takes the same mutex.
    sim.SetResponder([this](const QByteArray& line) { return Answer(line); });
}

DeviceSimulator::Answer SimSetup::Answer(const QByteArray& line)
{
    DeviceSimulator::Responder device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    // The device's own responder keeps its own lock.
    DeviceSimulator::Answer answer = device ? device(line) : DeviceSimulator::Answer{};
    // When the device hangs up or gives neither an acknowledgement nor a line, Reply is not
    // called. The command then changes nothing in the setup state, as if it had never arrived.
    if (answer.hangUp || (!answer.ack && answer.lines.isEmpty()))
        return answer;
    answer.lines += Reply(line);
    return answer;
}

QList<QByteArray> SimSetup::Reply(const QByteArray& line)
{
    std::lock_guard lock(mutex_);
    return ReplyLocked(line);
}

QList<QByteArray> SimSetup::ReplyLocked(const QByteArray& line)
{
    QList<QByteArray> lines;
    // A matching fault replaces the normal handling: the wrong slot is reported and the slot named
    // in the command stays unchanged.
    if (std::optional<QByteArray> other = OtherSlotAnswerLocked(line))
        return {*other};
    if (line == kVersionFull) {
        setupMode_ = true;
        lines.append(StatusLineLocked());
        const int listed = ListedSlotsLocked();
        // The limit counts slot positions, not remotes. With a limit of 3 and remotes in slots 0
        // and 5, only slot 0 is listed.
        for (int slot = 0; slot < listed; ++slot) {
            if (slots_[static_cast<size_t>(slot)])
                lines.append(SlotLineLocked(slot));
        }
    } else if (line == kPairingOpen) {
        exchange_ = Exchange::Pairing;
    } else if (line == kChannelChangeOpen) {
        exchange_ = Exchange::ChannelChange;
        lines.append(kChannelChangeOpen);
    } else if (line == kExchangeClose) {
        exchange_ = Exchange::None;
        lines.append(kExchangeClose);
    } else if (line == kSetupExit) {
        exchange_ = Exchange::None;
        setupMode_ = false;
    } else if (line.startsWith(kChannelCommand)) {
        const int channel = Digits(QByteArrayView(line).sliced(qstrlen(kChannelCommand)), 2);
        // Digits gives -1 for anything but two digits, and no channel list holds -1, so "RFch:7"
        // and a channel of another model both leave the setting alone. Remotes already paired keep
        // their own channel.
        if (SimRfChannels(model_).contains(channel))
            channel_ = channel;
    } else if (line.startsWith(kPidCommand)) {
        pid_ = line.mid(qstrlen(kPidCommand), kPidLength);
    } else if (line == QByteArray(kAckCommand) + '1' || line == QByteArray(kAckCommand) + '0') {
        ack_ = line.endsWith('1');
    } else if (line == QByteArray(kChkCommand) + '2' || line == QByteArray(kChkCommand) + '1') {
        chk_ = line.endsWith('2');
    } else if (line.startsWith(kSlotCommand)) {
        lines += SlotCommandLocked(line);
    }
    return lines;
}

// "Dev:%03d=ID,CH.00", "Dev:%03d=ID,CH,01" or "Dev:%03d=FFFF-FFFF,FF,FF".
QList<QByteArray> SimSetup::SlotCommandLocked(const QByteArray& line)
{
    const QByteArrayView text(line);
    // The fixed length makes the indexing below valid: slot number at 4 to 6, id at 8 to 16,
    // channel at 18 and 19, and a three-character tail at 20. Both separators before the state,
    // '.' and ',', fit this layout.
    if (text.size() != 23 || text[7] != '=' || text[17] != ',')
        return {};
    const int slot = Digits(text.sliced(4, 3), 3);
    if (slot < 0 || slot >= kSlots)
        return {};
    const QByteArrayView id = text.sliced(8, kIdLength);
    const QByteArrayView channel = text.sliced(18, 2);
    const QByteArrayView tail = text.sliced(20);
    std::optional<Slot>& entry = slots_[static_cast<size_t>(slot)];
    // Clearing has to be tested before the general form, because the tail ",FF" would be refused
    // there. It needs no matching id and also succeeds on an empty slot.
    if (id == QByteArrayView(kEmptyId) && channel == QByteArrayView("FF") && tail == QByteArrayView(",FF")) {
        entry.reset();
        return {SlotLineLocked(slot)};
    }
    const bool pause = tail == QByteArrayView(".00");
    const bool resume = tail == QByteArrayView(",01");
    if (!IsRemoteId(id) || HexValue(channel[0]) < 0 || HexValue(channel[1]) < 0 || (!pause && !resume))
        return {};
    // Only the remote already in the slot can be paused or resumed. With another id or an empty
    // slot nothing changes, and the answer shows the slot as it stands, so the sender can see the
    // difference. The channel in the command is checked for hex digits but not stored.
    if (entry && entry->remoteId == id.toByteArray().toUpper())
        entry->active = resume;
    return {SlotLineLocked(slot)};
}

std::optional<QByteArray> SimSetup::OtherSlotAnswerLocked(const QByteArray& line)
{
    if (!line.startsWith(kSlotCommand))
        return std::nullopt;
    for (qsizetype i = 0; i < otherSlotFaults_.size(); ++i) {
        const SimSetupFault fault = otherSlotFaults_[i];
        if (!line.startsWith(fault.linePrefix))
            continue;
        // Each fault fires once. Removing it right away lets a repeat of the same command get the
        // normal answer, and returning afterwards keeps the loop from running on over the
        // shortened list. The copy taken above stays valid after the removal.
        otherSlotFaults_.removeAt(i);
        // The number indexes the table directly, so a fault given to AddFault must keep it within
        // 0 to kSlots - 1, as ParseSimSetupFault does.
        const std::optional<Slot>& entry = slots_[static_cast<size_t>(fault.number)];
        if (!entry)
            return SlotLineLocked(fault.number);
        // The state follows the command where it names one, so the answer looks like a success for
        // the wrong slot. A command with another ending, such as ",FF", gets the slot's stored
        // state.
        const char* state = line.endsWith(".00")   ? "00"
                            : line.endsWith(",01") ? "01"
                            : entry->active        ? "01"
                                                   : "00";
        return Printed("Dev:%03d=%s,%02X,%s", fault.number, entry->remoteId, entry->channel, state);
    }
    return std::nullopt;
}

int SimSetup::ListedSlotsLocked()
{
    // The first "Version:F" counts from 0 and gets the full listing; the short list applies from
    // the second on. It can only shorten: with 10 listed slots, a fault of 4 gives 4 and one of 20
    // still gives 10.
    const bool reread = versionAnswers_++ > 0;
    return reread && rereadListed_ ? std::min(listedSlots_, *rereadListed_) : listedSlots_;
}

void SimSetup::AddFault(const SimSetupFault& fault)
{
    std::lock_guard lock(mutex_);
    // A later short list replaces the earlier one and lasts, while the other faults queue up in
    // the order they were added.
    if (fault.kind == SimSetupFault::Kind::ShortList)
        rereadListed_ = fault.number;
    else
        otherSlotFaults_.append(fault);
}

QList<QByteArray> SimSetup::PressRemoteKey(const QByteArray& remoteId, int key)
{
    QList<QByteArray> lines;
    DeviceSimulator* sim = nullptr;
    {
        std::lock_guard lock(mutex_);
        lines = PressLocked(remoteId.toUpper(), key);
        sim = sim_;
    }
    // Sending happens after the lock is released, so the simulator is not called with the mutex
    // held. Before Attach there is no simulator, and the lines are only returned.
    if (sim) {
        for (const QByteArray& line : lines)
            sim->SendRaw(ReplyLine(line));
    }
    return lines;
}

QList<QByteArray> SimSetup::PressLocked(const QByteArray& remoteId, int key)
{
    if (!IsRemoteId(remoteId) || remoteId == kEmptyId)
        return {};
    const int paired = FindRemoteLocked(remoteId);
    switch (exchange_) {
    case Exchange::Pairing: {
        if (paired >= 0)
            return {SlotLineLocked(paired) + " Already"};
        // A new remote takes the lowest free slot, active and on the current channel. With slots 0
        // and 2 taken it is saved in slot 1.
        for (int slot = 0; slot < kSlots; ++slot) {
            std::optional<Slot>& entry = slots_[static_cast<size_t>(slot)];
            if (!entry) {
                entry = Slot{remoteId, channel_, true};
                return {SlotLineLocked(slot) + " Saved"};
            }
        }
        return {}; // every slot taken
    }
    case Exchange::ChannelChange:
        if (paired < 0)
            return {};
        // The slot is updated before its line is built, so the answer already shows the new
        // channel. It appears twice, in hex and in decimal: channel 26 gives "1A" in the slot part
        // and "RFch:26" after it.
        slots_[static_cast<size_t>(paired)]->channel = channel_;
        return {SlotLineLocked(paired) + Printed(" Set RFch:%02d", channel_)};
    case Exchange::None:
        break;
    }
    // Outside an exchange a key is reported only in setup mode and for a paired, active remote; a
    // paused one stays silent.
    if (!setupMode_ || paired < 0 || !slots_[static_cast<size_t>(paired)]->active)
        return {};
    return {QByteArray("DID:") + remoteId + Printed(" KNO:%02d", key)};
}

int SimSetup::FindRemoteLocked(const QByteArray& remoteId) const
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::optional<Slot>& entry = slots_[static_cast<size_t>(slot)];
        // The comparison is case-sensitive, so a remote placed with SetSlot is found by a key
        // press only if its id is upper case.
        if (entry && entry->remoteId == remoteId)
            return slot;
    }
    return -1;
}

QByteArray SimSetup::SlotLineLocked(int slot) const
{
    const std::optional<Slot>& entry = slots_[static_cast<size_t>(slot)];
    if (!entry)
        return Printed("Dev:%03d=FFFF-FFFF,FF,FF", slot);
    return Printed("Dev:%03d=%s,%02X,%s", slot, entry->remoteId, entry->channel, entry->active ? "01" : "00");
}

QByteArray SimSetup::StatusLineLocked() const
{
    // The PID last: what follows "PID:" is only the PID, whatever its length.
    return "RF:" + model_ + Printed(" RFch:%02d", channel_) + (ack_ ? " RFack:1" : " RFack:0") +
           (chk_ ? " RFchk:2" : " RFchk:1") + " DID:" + deviceId_ + " PID:" + pid_;
}

QByteArray SimSetup::StatusLine() const
{
    std::lock_guard lock(mutex_);
    return StatusLineLocked();
}

std::optional<SimSetup::Slot> SimSetup::SlotAt(int slot) const
{
    if (slot < 0 || slot >= kSlots)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return slots_[static_cast<size_t>(slot)];
}

void SimSetup::SetSlot(int slot, const std::optional<Slot>& remote)
{
    if (slot < 0 || slot >= kSlots)
        return;
    std::lock_guard lock(mutex_);
    // The slot is overwritten as given, and an empty value clears it; neither the id nor the
    // channel is checked here.
    slots_[static_cast<size_t>(slot)] = remote;
}

int SimSetup::Channel() const
{
    std::lock_guard lock(mutex_);
    return channel_;
}

bool SimSetup::Ack() const
{
    std::lock_guard lock(mutex_);
    return ack_;
}

bool SimSetup::Chk() const
{
    std::lock_guard lock(mutex_);
    return chk_;
}

QByteArray SimSetup::Pid() const
{
    std::lock_guard lock(mutex_);
    return pid_;
}

SimSetup::Exchange SimSetup::OpenExchange() const
{
    std::lock_guard lock(mutex_);
    return exchange_;
}

bool SimSetup::InSetupMode() const
{
    std::lock_guard lock(mutex_);
    return setupMode_;
}
