// The replies of remote setup mode: "Already", a remote's key ("DID"), and the slot lines ("Dev:")
// with their fields at fixed places; garbled slot lines are ignored as a whole.

#include <gtest/gtest.h>

#include "setup/SetupReply.h"

namespace {

using Kind = SetupReply::Kind;
using FollowUp = SlotReport::FollowUp;

// The row counts from 1, and the false after it says that the slot holds a remote. The channel is
// the text of the cell, with a leading blank below 10.
SetupReply Slot(int row, const QString& condition, const QString& id, const QString& rch,
                FollowUp followUp = FollowUp::None)
{
    SetupReply reply;
    reply.kind = Kind::Slot;
    reply.slot = SlotReport{row, false, condition, id, rch, followUp};
    return reply;
}

// An empty slot keeps neither the FFFF-FFFF nor the channel of its line: condition, ID and channel
// all stay blank.
SetupReply EmptySlot(int row, FollowUp followUp = FollowUp::None)
{
    SetupReply reply;
    reply.kind = Kind::Slot;
    reply.slot = SlotReport{row, true, {}, {}, {}, followUp};
    return reply;
}

// Builds the replies that carry no slot. The slot part keeps its defaults and is compared too, so
// an ignored line that left half-read fields behind would fail.
SetupReply Of(Kind kind, const QString& remoteId = {})
{
    SetupReply reply;
    reply.kind = kind;
    reply.remoteId = remoteId;
    return reply;
}

const QString kOn = QStringLiteral("〇");
const QString kPaused = QStringLiteral("休止");

} // namespace

TEST(SetupReply, CasesInOrder)
{
    struct Case
    {
        const char* name;
        QByteArray line;
        SetupReply expected;
    };
    // Fields are found by their distance from "Dev:": three characters of slot, nine of ID, two of
    // channel and two of state, with one unchecked separator between them. A full line therefore
    // needs 23 characters, and "Dev:000=1A2B-3C4D,1A,0" with 22 is ignored. The channel is read as
    // hex and shown in decimal, so 1A becomes 26 and 05 becomes " 5". "Already" and "DID:" are
    // looked for before "Dev:", and "Saved" before "Set RFch:".
    const std::vector<Case> cases = {
        {"slot 000 is row 1", "Dev:000=1A2B-3C4D,1A,01", Slot(1, kOn, "1A2B-3C4D", "26")},
        {"slot 099 is row 100", "Dev:099=1A2B-3C4D,18,01", Slot(100, kOn, "1A2B-3C4D", "24")},
        {"slot 100 is ignored", "Dev:100=1A2B-3C4D,18,01", Of(Kind::Ignored)},
        {"channel 0F shows 15", "Dev:004=1A2B-3C4D,0F,01", Slot(5, kOn, "1A2B-3C4D", "15")},
        {"channel 05 shows with a blank", "Dev:004=1A2B-3C4D,05,01", Slot(5, kOn, "1A2B-3C4D", " 5")},
        {"lower-case hex", "Dev:004=1a2b-3c4d,1e,01", Slot(5, kOn, "1a2b-3c4d", "30")},
        {"state 00 is paused", "Dev:011=1A2B-3C4D,05.00", Slot(12, kPaused, "1A2B-3C4D", " 5")},
        {"any state but 01 is paused", "Dev:011=1A2B-3C4D,05,02", Slot(12, kPaused, "1A2B-3C4D", " 5")},
        {"FFFF-FFFF empties the slot", "Dev:002=FFFF-FFFF,FF,FF", EmptySlot(3)},
        {"an empty slot needs no channel", "Dev:002=FFFF-FFFF,--,--", EmptySlot(3)},
        {"Saved follows", "Dev:000=1A2B-3C4D,1A,01 Saved", Slot(1, kOn, "1A2B-3C4D", "26", FollowUp::Saved)},
        {"Set RFch: follows", "Dev:000=1A2B-3C4D,1E,01 Set RFch:30",
         Slot(1, kOn, "1A2B-3C4D", "30", FollowUp::ChannelSet)},
        {"Saved wins over Set RFch:", "Dev:000=1A2B-3C4D,1E,01 Set RFch: Saved",
         Slot(1, kOn, "1A2B-3C4D", "30", FollowUp::Saved)},
        {"fields count from Dev:", "xx Dev:001=1A2B-3C4D,1A,01", Slot(2, kOn, "1A2B-3C4D", "26")},
        {"separators are not checked", "Dev:001/1A2B-3C4D/1A/01", Slot(2, kOn, "1A2B-3C4D", "26")},
        {"slot with blanks reads as a number", "Dev: 07=1A2B-3C4D,1A,01", Slot(8, kOn, "1A2B-3C4D", "26")},
        {"Already is never a slot line", "Dev:000=1A2B-3C4D,1A,01 Already", Of(Kind::Already)},
        {"Already alone", "Already", Of(Kind::Already)},
        {"DID names a remote", "DID:1A2B-3C4D KNO:01", Of(Kind::RemoteKey, "1A2B-3C4D")},
        {"DID comes before Dev:", "Dev:000=1A2B-3C4D,1A,01 DID:5555-6666", Of(Kind::RemoteKey, "5555-6666")},
        {"DID cut short", "DID:12", Of(Kind::RemoteKey, "12")},
        {"Setup:RFREM is not shown", "Setup:RFREM", Of(Kind::Ignored)},
        {"anything else", "Hello", Of(Kind::Ignored)},
        // Garbled slot lines change nothing.
        {"slot not a number", "Dev:abc=1A2B-3C4D,1A,01", Of(Kind::Ignored)},
        {"negative slot", "Dev:-01=1A2B-3C4D,1A,01", Of(Kind::Ignored)},
        {"cut short before the state", "Dev:000=1A2B-3C4D,1A,0", Of(Kind::Ignored)},
        {"only a slot", "Dev:12", Of(Kind::Ignored)},
        {"ID not hex", "Dev:000=1A2B-3C4G,1A,01", Of(Kind::Ignored)},
        {"ID without its dash", "Dev:000=1A2B+3C4D,1A,01", Of(Kind::Ignored)},
        {"ID with a path in it", "Dev:000=../../etc,1A,01", Of(Kind::Ignored)},
        {"channel not hex", "Dev:000=1A2B-3C4D,1G,01", Of(Kind::Ignored)},
        {"control bytes as the reply line shows them", "Dev:000=1A2B 0Dh 3C,1A,01", Of(Kind::Ignored)},
    };
    // The whole reply is compared, so a row also fails when the kind is right but the row number,
    // the remote ID or the follow-up is not.
    for (const Case& c : cases)
        EXPECT_EQ(ParseSetupReply(c.line), c.expected) << c.name;
}

// The first line is 23 characters of slot line and 8170 of filler, 8193 in all, the same length as
// the second. The filler holds no follow-up word and must not change the result. The channel FF is
// the largest that two hex digits can give.
TEST(SetupReply, HugeLineIsHandledByItsFirstDev)
{
    const QByteArray line = "Dev:042=1A2B-3C4D,FF,01" + QByteArray(8170, 'x');
    EXPECT_EQ(ParseSetupReply(line), Slot(43, kOn, "1A2B-3C4D", "255"));
    EXPECT_EQ(ParseSetupReply(QByteArray(8193, '\xFF')), Of(Kind::Ignored));
}
