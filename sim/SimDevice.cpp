/*
 * Plays the device's side of a line protocol. Each received line goes through Answer, which takes
 * at most one matching received-line fault, lets AnswerLocked change the key tables, entries or
 * fired list, runs the reply-line faults over the lines about to go out and counts the result. Key
 * rows land in a working table first and reach the saved one, which is what gets read back, only
 * through "Ksave" or SetKeyRow. One mutex guards the tables, the fault queue and the counters, so
 * the setters and getters may run beside the simulator's thread. The free functions above the
 * class check line forms and build rows, faults and notices.
 */
#include "sim/SimDevice.h"

#include <algorithm>
#include <cstdio>

#include "sim/SimProtocol.h"

namespace {

constexpr char kKdata[] = "Kdata:";
constexpr char kKsave[] = "Ksave";
constexpr char kKload[] = "Kload";
constexpr char kKloadEnd[] = "Kload:End";
constexpr char kEmptySlot[] = ",---(--:--)";
constexpr char kFieldStart[] = "Twc:";
// Four characters and the terminator fill each element; the checks below cut their argument at
// byte 4 and rely on each field name being that long.
constexpr char kCountFields[][5] = {"Twc:", "Twb:", "Twr:"};
constexpr char kPairField[] = "Twp:";
constexpr char kDigitsField[] = "Twd:";
constexpr char kStoreCommand[] = "Tws:";
constexpr char kEntryFire[] = "Twf:";
constexpr char kStepFire[] = "Twt:";
// A key row is "Kdata:" and two digits, 8 bytes, then eight slots of 11, 96 bytes in all. Slot j
// starts at 8 + 11 * j, so the last one covers bytes 85 to 95.
constexpr qsizetype kSlotWidth = 11, kSlotCount = 8, kKeyRowLength = 8 + kSlotCount * kSlotWidth;

constexpr char kDropAckWord[] = "drop-ack";
constexpr char kDelayWord[] = "delay";
constexpr char kSilentWord[] = "silent";
constexpr char kHangUpWord[] = "hang-up";
constexpr char kGarbageWord[] = "garbage";
constexpr char kOverlongWord[] = "overlong";
constexpr char kErrorWord[] = "error";
constexpr char kStallWord[] = "stall";
constexpr char kLoseLineWord[] = "lose-line";
constexpr char kDoubleAckWord[] = "double-ack";
constexpr char kCutLineWord[] = "cut-line";
constexpr char kTwiceLineWord[] = "twice-line";
constexpr char kEndBeforeWord[] = "end-before";

// Table numbers run from 1 to this; a doubled key row changes its number within them.
constexpr int kLastTableNumber = 200;
// Exactly as wide as an empty slot, so DoubledLine can put it in place of one without changing the
// row's length.
constexpr char kFirstStep[] = ",001(01:01)";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsUpperHex(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

bool AllDigits(QByteArrayView text)
{
    // Empty text is not a number, so a missing field fails in the callers instead of reading as 0.
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

// A decimal field of at least minDigits digits; its value, or -1 when it is not one.
int NumberField(QByteArrayView text, qsizetype minDigits)
{
    // Nine digits at most keep the value within an int: 999999999 fits, while ten digits might
    // not. Leading zeros are fine, so "007" with minDigits 3 gives 7.
    if (text.size() < minDigits || text.size() > 9 || !AllDigits(text))
        return -1;
    return QByteArray(text.data(), text.size()).toInt();
}

QByteArray Printed(const char* format, int a, int b = 0)
{
    char buffer[32];
    // snprintf returns the length the whole text would need, which can exceed the buffer, or a
    // negative number on failure; the clamp to 0 to 31 keeps the copy inside what was written. A
    // format with one conversion ignores b.
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b);
    return QByteArray(buffer, qBound(0, n, int(sizeof buffer) - 1));
}

QByteArray EmptyKeyRow(int key)
{
    QByteArray row = Printed("Kdata:%02d", key);
    for (qsizetype j = 0; j < kSlotCount; ++j)
        row += kEmptySlot;
    return row;
}

bool IsSlot(QByteArrayView slot)
{
    // Tested first because its dashes would fail the digit checks below.
    if (slot == QByteArrayView(kEmptySlot))
        return true;
    // The size test comes first so that the indexes and slices after it stay in bounds. Only the
    // form counts, not the range: ",999(99:99)" passes.
    return slot.size() == kSlotWidth && slot[0] == ',' && AllDigits(slot.sliced(1, 3)) && slot[4] == '(' &&
           AllDigits(slot.sliced(5, 2)) && slot[7] == ':' && AllDigits(slot.sliced(8, 2)) && slot[10] == ')';
}

// The key of a well-formed key row, 0 otherwise.
int KeyRowKey(QByteArrayView line)
{
    // The exact length makes the fixed slices below valid and also refuses a row with anything
    // after its eighth slot.
    if (line.size() != kKeyRowLength || !line.startsWith(kKdata) || !AllDigits(line.sliced(6, 2)))
        return 0;
    for (qsizetype j = 0; j < kSlotCount; ++j) {
        if (!IsSlot(line.sliced(8 + j * kSlotWidth, kSlotWidth)))
            return 0;
    }
    const int key = NumberField(line.sliced(6, 2), 2);
    // Two digits can also spell 00 or 71 to 99; these give 0 like a malformed row, so callers can
    // use key - 1 as an index once the result is positive.
    return key >= 1 && key <= SimDevice::kKeys ? key : 0;
}

// "Twp:" + one hex digit + ":" + at least five digits + "," + at least six digits.
bool IsPairLine(QByteArrayView line)
{
    if (line.size() < 6 || !IsUpperHex(line[4]) || line[5] != ':')
        return false;
    // The first comma divides the values; a second one would end up in the last field and fail its
    // digit test. "Twp:A:01000,000500" passes, while "Twp:a:01000,000500" fails on its lower-case
    // digit.
    const QByteArrayView values = line.sliced(6);
    const qsizetype comma = values.indexOf(',');
    return comma >= 0 && NumberField(values.first(comma), 5) >= 0 &&
           NumberField(values.sliced(comma + 1), 6) >= 0;
}

// Takes upper-case hex digits in pairs. "Twd:" with nothing after it passes as zero pairs. The
// caller must have matched the four-byte prefix, or the slice could run past the line.
bool IsDigitsLine(QByteArrayView line)
{
    const QByteArrayView digits = line.sliced(4);
    if (digits.size() % 2 != 0)
        return false;
    for (char c : digits) {
        if (!IsUpperHex(c))
            return false;
    }
    return true;
}

bool IsFieldLine(QByteArrayView line)
{
    for (const char* field : kCountFields) {
        // At least three digits are needed, so "Twb:012" is a field line and "Twb:12" is not.
        if (line.startsWith(field))
            return NumberField(line.sliced(4), 3) >= 0;
    }
    if (line.startsWith(kPairField))
        return IsPairLine(line);
    if (line.startsWith(kDigitsField))
        return IsDigitsLine(line);
    return false;
}

// The entry number of "Tws:%03d" or "Twf:%03d", 0 when it is not 1 to 200.
int EntryCommandNumber(QByteArrayView line)
{
    const int n = NumberField(line.sliced(4), 3);
    return n >= 1 && n <= SimDevice::kEntries ? n : 0;
}

// "Twt:" + an entry number (1 to 200, at least three digits) + "," + at least three digits.
bool IsStepFire(QByteArrayView line)
{
    // "Twt:012,003" gives entry 12 and second number 3. Only the entry is held to a range; the
    // second number just has to be digits.
    const QByteArrayView values = line.sliced(4);
    const qsizetype comma = values.indexOf(',');
    if (comma < 0)
        return false;
    const int entry = NumberField(values.first(comma), 3);
    return entry >= 1 && entry <= SimDevice::kEntries && NumberField(values.sliced(comma + 1), 3) >= 0;
}

// The answer to a line the device refuses: no ACK, no identification, and what the fault sends
// instead (nothing for silent and stall).
DeviceSimulator::Answer RefusedAnswer(SimFault::Kind kind)
{
    DeviceSimulator::Answer answer;
    answer.ack = false;
    answer.identify = false;
    switch (kind) {
    case SimFault::Kind::HangUp:
        answer.hangUp = true;
        break;
    case SimFault::Kind::Garbage:
        answer.raw = SimGarbage();
        break;
    case SimFault::Kind::Overlong:
        answer.raw = SimOverlongFrame();
        break;
    case SimFault::Kind::Error:
        // Raw bytes, not a reply line: a responder in front (SimSetup) takes a line with no ACK and
        // no reply lines as refused too.
        answer.raw = ReplyLine(kSimErrorReply);
        break;
    // Silent and Stall send nothing. The other kinds in this group never get here, because
    // RefusesLine is false for them.
    case SimFault::Kind::Silent:
    case SimFault::Kind::Stall:
    case SimFault::Kind::DropAck:
    case SimFault::Kind::Delay:
    case SimFault::Kind::DoubleAck:
    case SimFault::Kind::LoseLine:
    case SimFault::Kind::CutLine:
    case SimFault::Kind::TwiceLine:
    case SimFault::Kind::EndBefore:
        break;
    }
    return answer;
}

// Faults that fire on a reply line of the device rather than on a received line.
bool OnReplyLine(SimFault::Kind kind)
{
    // Splits the fault queue between its two readers: TakeFault passes over these kinds and
    // ApplyReplyLineFaults handles nothing else. A kind on the wrong side would wait for a match
    // on the wrong sort of line.
    return kind == SimFault::Kind::LoseLine || kind == SimFault::Kind::CutLine ||
           kind == SimFault::Kind::TwiceLine || kind == SimFault::Kind::EndBefore;
}

bool RefusesLine(SimFault::Kind kind)
{
    // Defined by exclusion, so a new kind counts as refusing its line unless it is named here or
    // in OnReplyLine.
    return kind != SimFault::Kind::DropAck && kind != SimFault::Kind::Delay &&
           kind != SimFault::Kind::DoubleAck && !OnReplyLine(kind);
}

qint64 AnswerSize(const DeviceSimulator::Answer& answer)
{
    // Lines get 2 bytes more for their CR LF, while raw bytes and follow-ups count as they are. A
    // plain "Kload" answer without an ACK is 70 * 98 + 11 = 6871 bytes. The identification is not
    // counted.
    qint64 bytes = (answer.ack ? 1 : 0) + answer.raw.size();
    for (const QByteArray& line : answer.lines)
        bytes += line.size() + 2;
    for (const DeviceSimulator::FollowUp& followUp : answer.followUps)
        bytes += followUp.bytes.size();
    return bytes;
}

// The second copy of a doubled reply line: a key row with other steps, so that the two copies
// disagree: its first occupied slot with the next table number (the one before for the last), or,
// with no slot occupied, the first slot set. Any other line is repeated as it is.
QByteArray DoubledLine(const QByteArray& line)
{
    // A row of another length, such as one an earlier fault cut to 25 bytes, has no dependable
    // slot positions and is repeated unchanged.
    if (line.size() != kKeyRowLength || !line.startsWith(kKdata))
        return line;
    QByteArray copy = line;
    for (qsizetype j = 0; j < kSlotCount; ++j) {
        const qsizetype at = 8 + j * kSlotWidth;
        const QByteArrayView slot = QByteArrayView(line).sliced(at, kSlotWidth);
        if (slot == QByteArrayView(kEmptySlot) || !IsSlot(slot))
            continue;
        const int number = NumberField(slot.sliced(1, 3), 3);
        // Three digits replace three, so the copy is still a well-formed row: ",012(01:02)"
        // becomes ",013(01:02)" and ",200(01:02)" becomes ",199(01:02)".
        copy.replace(at + 1, 3, Printed("%03d", number < kLastTableNumber ? number + 1 : number - 1));
        return copy;
    }
    copy.replace(8, kSlotWidth, kFirstStep);
    return copy;
}

} // namespace

std::optional<SimFault> ParseSimFault(const QByteArray& spec)
{
    // Only the first colon ends the word; later ones belong to the text, so "drop-ack:Kdata:05"
    // gives the prefix "Kdata:05".
    const qsizetype colon = spec.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QByteArray word = spec.left(colon);
    QByteArray rest = spec.mid(colon + 1);
    SimFault fault;
    if (word == kDropAckWord) {
        fault.kind = SimFault::Kind::DropAck;
    } else if (word == kSilentWord) {
        fault.kind = SimFault::Kind::Silent;
    } else if (word == kHangUpWord) {
        fault.kind = SimFault::Kind::HangUp;
    } else if (word == kGarbageWord) {
        fault.kind = SimFault::Kind::Garbage;
    } else if (word == kOverlongWord) {
        fault.kind = SimFault::Kind::Overlong;
    } else if (word == kErrorWord) {
        fault.kind = SimFault::Kind::Error;
    } else if (word == kStallWord) {
        fault.kind = SimFault::Kind::Stall;
    } else if (word == kLoseLineWord) {
        fault.kind = SimFault::Kind::LoseLine;
    } else if (word == kCutLineWord) {
        fault.kind = SimFault::Kind::CutLine;
    } else if (word == kTwiceLineWord) {
        fault.kind = SimFault::Kind::TwiceLine;
    } else if (word == kEndBeforeWord) {
        fault.kind = SimFault::Kind::EndBefore;
    } else if (word == kDelayWord || word == kDoubleAckWord) {
        fault.kind = word == kDelayWord ? SimFault::Kind::Delay : SimFault::Kind::DoubleAck;
        // These two kinds carry a time before the text: "delay:1500:Kdata:05" leaves delayMs 1500
        // and the prefix "Kdata:05". A sign, a blank time or more than nine digits makes
        // NumberField return -1, and the whole spec is refused.
        const qsizetype second = rest.indexOf(':');
        if (second < 0)
            return std::nullopt;
        fault.delayMs = NumberField(QByteArrayView(rest).first(second), 1);
        if (fault.delayMs < 0)
            return std::nullopt;
        rest = rest.mid(second + 1);
    } else {
        return std::nullopt;
    }
    // Every line starts with an empty prefix, so such a fault would fire on whatever line came
    // next.
    if (rest.isEmpty())
        return std::nullopt;
    fault.linePrefix = rest;
    return fault;
}

QByteArray SimGarbage()
{
    QByteArray bytes;
    // Rising order is what keeps a CR LF pair out: LF, 0x0A, goes by before CR, 0x0D.
    for (int value = 0; value <= 0xFF; ++value) {
        if (value != kAck && value != '.')
            bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QByteArray SimOverlongFrame()
{
    QByteArray text;
    for (int i = 0; i < kSimOverlongBytes; ++i)
        text.append(static_cast<char>('A' + i % 26));
    return text;
}

QByteArray SimKeyNotice(int key)
{
    // The key is in hex here but in decimal in SimKeyStepNotice: key 26 reads "1A" in this notice
    // and "26" in the other.
    return Printed("Dev:KID:%02X", key);
}

QByteArray SimKeyStepNotice(int key, int step)
{
    return Printed("DID:KNO:%02d, R%02d", key, step);
}

std::optional<SimDevice::KsaveAnswer> ParseSimKsaveAnswer(const QByteArray& word)
{
    using Form = SimDevice::KsaveAnswer;
    if (word == "ack")
        return Form::Ack;
    if (word == "line")
        return Form::Line;
    if (word == "line-with-ack")
        return Form::LineWithAck;
    if (word == "ack-then-line")
        return Form::AckThenLine;
    return std::nullopt;
}

SimDevice::SimDevice() : SimDevice(Options{}) {}

SimDevice::SimDevice(Options options) : options_(options)
{
    // Both tables start with well-formed empty rows, so a "Kload" before any "Ksave" still gives
    // one line per key.
    for (int key = 1; key <= kKeys; ++key) {
        workingRows_[static_cast<size_t>(key - 1)] = EmptyKeyRow(key);
        savedRows_[static_cast<size_t>(key - 1)] = EmptyKeyRow(key);
    }
}

void SimDevice::Attach(DeviceSimulator& sim)
{
    // Set before the responder goes in, so a stall fault on the very first line already knows its
    // simulator.
    SetSimulator(&sim);
    sim.SetResponder([this](const QByteArray& line) { return Answer(line); });
}

void SimDevice::SetSimulator(DeviceSimulator* sim)
{
    std::lock_guard lock(mutex_);
    sim_ = sim;
}

DeviceSimulator::Answer SimDevice::Answer(const QByteArray& line)
{
    // Carries the simulator to stall out of the locked call; it stays null unless a stall fault
    // fired and a simulator is set.
    DeviceSimulator* stalls = nullptr;
    DeviceSimulator::Answer answer = AnswerWithFaults(line, stalls);
    // Outside the device's lock: the simulator takes its own.
    if (stalls)
        stalls->SetStalled(true);
    return answer;
}

DeviceSimulator::Answer SimDevice::AnswerWithFaults(const QByteArray& line, DeviceSimulator*& stalls)
{
    std::lock_guard lock(mutex_);
    // The fault is used up here, before the line is looked at, so it is spent even on a line that
    // turns out malformed.
    const std::optional<SimFault> fault = TakeFault(line);
    if (fault && RefusesLine(fault->kind)) {
        if (fault->kind == SimFault::Kind::Stall)
            stalls = sim_;
        // Leaving here means the tables stay as they were and neither linesTaken_ nor answerBytes_
        // moves for a refused line.
        return RefusedAnswer(fault->kind);
    }
    DeviceSimulator::Answer answer = AnswerLocked(line);
    const bool ksave = line == kKsave;
    if (fault && fault->kind == SimFault::Kind::DropAck) {
        // Done after AnswerLocked, so the line has had its effect and only the sender is left
        // without the ACK.
        answer.ack = false;
        if (ksave)
            answer.lines.clear(); // every form of its acknowledgement
    }
    if (fault && fault->kind == SimFault::Kind::Delay) {
        // A slow answer to this one line: the answers to the lines after it go out at their time.
        answer.delayMs = fault->delayMs;
        answer.keepsOrder = false;
    }
    if (fault && fault->kind == SimFault::Kind::DoubleAck)
        answer.followUps.append({fault->delayMs, QByteArray(1, kAck)});
    // Must come before ShapeKsaveAnswer, which turns the lines into raw or follow-up bytes that no
    // prefix could match any more. The byte count comes last to include that final form.
    ApplyReplyLineFaults(answer.lines);
    if (ksave)
        ShapeKsaveAnswer(answer);
    ++linesTaken_;
    answerBytes_ += AnswerSize(answer);
    return answer;
}

// The caller holds mutex_. Branch order matters: "Twc:" also passes IsFieldLine, so it has to be
// caught before the general field branch, or it would add to the old set instead of starting one.
// The last "Tw" branch takes what the others left. A line no branch touches keeps the default
// Answer.
DeviceSimulator::Answer SimDevice::AnswerLocked(const QByteArray& line)
{
    DeviceSimulator::Answer answer;
    if (line.startsWith(kKdata)) {
        // Only the working row changes, so a "Kload" before the next "Ksave" still returns the old
        // row. A bad row changes nothing.
        const int key = KeyRowKey(line);
        answer.ack = key > 0;
        if (key > 0)
            workingRows_[static_cast<size_t>(key - 1)] = line;
    } else if (line == kKsave) {
        savedRows_ = workingRows_;
        // The reply line as a line of its own, so that the faults on reply lines reach it; its
        // final form is made once they have.
        if (options_.ksaveAnswer != KsaveAnswer::Ack)
            answer.lines = {kKsave};
        answer.ack =
            options_.ksaveAnswer == KsaveAnswer::Ack || options_.ksaveAnswer == KsaveAnswer::AckThenLine;
    } else if (line == kKload) {
        answer.ack = options_.kloadAck;
        // Rows in key order, then the extra lines, then the end marker; an EndBefore fault relies
        // on finding that marker further on.
        answer.lines = QList<QByteArray>(savedRows_.begin(), savedRows_.end());
        answer.lines += extraKloadLines_;
        answer.lines.append(kKloadEnd);
    } else if (line.startsWith(kFieldStart)) {
        answer.ack = IsFieldLine(line);
        if (answer.ack)
            pendingFields_ = {line};
    } else if (line.startsWith("Tw") && IsFieldLine(line)) {
        pendingFields_.append(line);
    } else if (line.startsWith(kStoreCommand)) {
        const int n = EntryCommandNumber(line);
        answer.ack = n > 0;
        // A valid number takes the pending set and empties it, so a second "Tws:" straight after
        // stores an empty set. With a bad number the set stays pending.
        if (n > 0) {
            entries_[static_cast<size_t>(n - 1)] = pendingFields_;
            pendingFields_.clear();
        }
    } else if (line.startsWith(kEntryFire)) {
        // Only the number is checked, not whether anything was stored under it.
        answer.ack = EntryCommandNumber(line) > 0;
        if (answer.ack)
            fired_.append(line);
    } else if (line.startsWith(kStepFire)) {
        answer.ack = IsStepFire(line);
        if (answer.ack)
            fired_.append(line);
    } else if (line.startsWith("Tw")) {
        answer.ack = false; // a malformed field line
    }
    return answer;
}

void SimDevice::ApplyReplyLineFaults(QList<QByteArray>& lines)
{
    // Runs in the order the faults were added, and each one sees the lines as the earlier ones
    // left them. The index moves on only past a fault that did not fire, since removing one brings
    // the next to the same place. Unfired faults wait for a later answer.
    for (qsizetype i = 0; i < faults_.size();) {
        const SimFault& fault = faults_[i];
        const auto match = !OnReplyLine(fault.kind)
                               ? lines.end()
                               : std::find_if(lines.begin(), lines.end(), [&fault](const QByteArray& reply) {
                                     return reply.startsWith(fault.linePrefix);
                                 });
        if (match == lines.end()) {
            ++i;
            continue;
        }
        // An index, because the edits below can invalidate the iterator.
        const qsizetype at = match - lines.begin();
        switch (fault.kind) {
        case SimFault::Kind::LoseLine:
            lines.removeAt(at);
            break;
        case SimFault::Kind::CutLine:
            // In a key row 25 bytes leave the number, the first slot and six bytes of the second:
            // 8 + 11 + 6. A shorter line stays whole.
            lines[at].truncate(kSimCutLineBytes);
            break;
        case SimFault::Kind::TwiceLine:
            lines.insert(at + 1, DoubledLine(lines[at]));
            break;
        case SimFault::Kind::EndBefore: {
            // Moved, not added: the end comes early and not again.
            const qsizetype end = lines.lastIndexOf(QByteArray(kKloadEnd));
            // Removing a later element leaves at valid. For "Kdata:08" in a plain "Kload" answer,
            // the marker moves from index 70 to index 7.
            if (end > at)
                lines.removeAt(end);
            lines.insert(at, kKloadEnd);
            break;
        }
        default:
            break;
        }
        // Last, because fault refers into this list and would dangle after the removal.
        faults_.removeAt(i);
    }
}

void SimDevice::ShapeKsaveAnswer(DeviceSimulator::Answer& answer) const
{
    // Empty when a fault dropped the line; the two forms below then send no reply text.
    QByteArray bytes;
    for (const QByteArray& text : std::as_const(answer.lines))
        bytes += ReplyLine(text);
    switch (options_.ksaveAnswer) {
    case KsaveAnswer::Ack:
    case KsaveAnswer::Line:
        return;
    case KsaveAnswer::LineWithAck:
        // The ACK byte inside the line, just before its CR LF.
        if (!answer.lines.isEmpty())
            bytes.insert(answer.lines.constFirst().size(), kAck);
        // AnswerLocked left ack false for this form, so the byte inside the line is the only ACK.
        answer.raw = bytes;
        break;
    case KsaveAnswer::AckThenLine:
        // Prepended to stand ahead of a double ACK already in the list.
        if (!bytes.isEmpty())
            answer.followUps.prepend({options_.ksaveLineDelayMs, bytes});
        break;
    }
    // The text now travels as raw or follow-up bytes and would otherwise go out twice.
    answer.lines.clear();
}

std::optional<SimFault> SimDevice::TakeFault(const QByteArray& line)
{
    // The earliest added match wins and at most one fault is taken for a line. Two equal faults
    // therefore hit two matching lines in turn.
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        if (!OnReplyLine(faults_[i].kind) && line.startsWith(faults_[i].linePrefix))
            return faults_.takeAt(i);
    }
    return std::nullopt;
}

QByteArray SimDevice::KeyRow(int key) const
{
    // Out of range gives an empty array, which no real row can be.
    if (key < 1 || key > kKeys)
        return {};
    std::lock_guard lock(mutex_);
    return savedRows_[static_cast<size_t>(key - 1)];
}

QByteArray SimDevice::WorkingKeyRow(int key) const
{
    if (key < 1 || key > kKeys)
        return {};
    std::lock_guard lock(mutex_);
    return workingRows_[static_cast<size_t>(key - 1)];
}

bool SimDevice::SetKeyRow(const QByteArray& line)
{
    // Checked before the lock, and on failure neither table changes. The row bypasses Answer, so
    // it uses up no fault and is not counted.
    const int key = KeyRowKey(line);
    if (key == 0)
        return false;
    std::lock_guard lock(mutex_);
    workingRows_[static_cast<size_t>(key - 1)] = line;
    savedRows_[static_cast<size_t>(key - 1)] = line;
    return true;
}

std::optional<QList<QByteArray>> SimDevice::Entry(int n) const
{
    // No value can mean a number out of range or an entry never stored; an entry stored without
    // fields gives an empty list instead.
    if (n < 1 || n > kEntries)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return entries_[static_cast<size_t>(n - 1)];
}

QList<QByteArray> SimDevice::Fired() const
{
    std::lock_guard lock(mutex_);
    return fired_;
}

void SimDevice::SetExtraKloadLines(const QList<QByteArray>& lines)
{
    std::lock_guard lock(mutex_);
    // Replaces the earlier extra lines and checks nothing, so malformed rows go out as given.
    // Reply-line faults can match them too.
    extraKloadLines_ = lines;
}

void SimDevice::AddFault(const SimFault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.append(fault);
}

void SimDevice::ClearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

qint64 SimDevice::LinesTaken() const
{
    // Malformed lines count as well, since they pass through AnswerLocked; lines refused by a
    // fault do not.
    std::lock_guard lock(mutex_);
    return linesTaken_;
}

qint64 SimDevice::AnswerBytes() const
{
    std::lock_guard lock(mutex_);
    return answerBytes_;
}
