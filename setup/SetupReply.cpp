/*
 * Sorts one line from the device into a SetupReply by the words it contains and hands slot lines
 * to ParseSlotLine, which picks the fields at fixed offsets. The checks there come before the
 * reply is filled in, so a rejected line returns the default Ignored reply. The condition texts
 * stored in a report are also what SlotCommandOutcome compares against, so both must come from the
 * same two functions.
 */
#include "setup/SetupReply.h"

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

constexpr char kAlready[] = "Already";
constexpr char kRemoteKey[] = "DID";
constexpr char kSlotLine[] = "Dev:";
constexpr char kSaved[] = "Saved";
constexpr char kChannelSet[] = "Set RFch:";
constexpr char kActiveState[] = "01";

// Offsets of the fields from the start of "Dev:".
constexpr qsizetype kSlotAt = 4, kSlotLength = 3;
// In Dev:004=1234-ABCD,18,01 the ID starts at 8, the channel at 18 and the state at 21.
constexpr qsizetype kIdAt = 8, kIdLength = 9;
constexpr qsizetype kChannelAt = 18, kChannelLength = 2;
constexpr qsizetype kStateAt = 21, kStateLength = 2;
constexpr qsizetype kRemoteIdAt = 4;
constexpr int kSlots = 100;

bool IsHex(char c)
{
    return HexDigitValue(QLatin1Char(c)) >= 0;
}

// Four hex digits, "-", four hex digits.
bool IsDeviceIdForm(QByteArrayView id)
{
    if (id.size() != kIdLength || id[4] != '-')
        return false;
    for (qsizetype i = 0; i < kIdLength; ++i) {
        if (i != 4 && !IsHex(id[i]))
            return false;
    }
    return true;
}

SetupReply ParseSlotLine(const QByteArray& line, qsizetype at)
{
    SetupReply reply;
    const QByteArrayView fields = QByteArrayView(line).sliced(at);
    // The sliced calls below need their ranges to lie inside the data, so at least 23 bytes must
    // be present.
    if (fields.size() < kStateAt + kStateLength)
        return reply;
    // The fallback kSlots is itself out of range, so a slot that is not a number fails the next
    // test.
    const int slot = ParseDecimalOr(QString::fromLatin1(fields.sliced(kSlotAt, kSlotLength)), kSlots);
    if (slot < 0 || slot >= kSlots)
        return reply;
    const QByteArrayView id = fields.sliced(kIdAt, kIdLength);
    const QByteArrayView channel = fields.sliced(kChannelAt, kChannelLength);
    const bool empty = id == QByteArrayView(kEmptySlotId);
    // An empty slot needs no channel; a remote's row does.
    if (!IsDeviceIdForm(id) || (!empty && (!IsHex(channel[0]) || !IsHex(channel[1]))))
        return reply;

    SlotReport& report = reply.slot;
    report.row = slot + 1;
    report.empty = empty;
    if (!report.empty) {
        report.deviceId = QString::fromLatin1(id);
        // The channel is hex on the wire and decimal in the list: 18 becomes 1 * 16 + 8 = 24.
        report.rch =
            FormatRch(HexDigitValue(QLatin1Char(channel[0])) * 16 + HexDigitValue(QLatin1Char(channel[1])));
        report.condition = fields.sliced(kStateAt, kStateLength) == QByteArrayView(kActiveState)
                               ? ConditionActive()
                               : ConditionPaused();
    }
    if (line.contains(kSaved))
        report.followUp = SlotReport::FollowUp::Saved;
    else if (line.contains(kChannelSet))
        report.followUp = SlotReport::FollowUp::ChannelSet;
    reply.kind = SetupReply::Kind::Slot;
    return reply;
}

} // namespace

QString ConditionActive()
{
    return QStringLiteral("〇");
}

QString ConditionPaused()
{
    return QStringLiteral("休止");
}

QString FormatRch(int channel)
{
    return QStringLiteral("%1").arg(channel, 2);
}

SetupReply ParseSetupReply(const QByteArray& line)
{
    SetupReply reply;
    // Tested first, so such a line never selects a row even when it also contains DID.
    if (line.contains(kAlready)) {
        reply.kind = SetupReply::Kind::Already;
    } else if (const qsizetype at = line.indexOf(kRemoteKey); at >= 0) {
        reply.kind = SetupReply::Kind::RemoteKey;
        // A line that ends early gives a shorter or empty ID, and the kind is still RemoteKey.
        reply.remoteId = FromCp932(line.mid(at + kRemoteIdAt, kIdLength));
    } else if (const qsizetype at = line.indexOf(kSlotLine); at >= 0) {
        reply = ParseSlotLine(line, at);
    }
    return reply;
}
