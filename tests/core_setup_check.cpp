// What a remote setup command left on the device: which slot line answers a slot command, the
// re-read of the device's list that lists fewer slots than before, and the outcome texts.

#include <gtest/gtest.h>

#include "setup/SetupCheck.h"
#include "setup/SetupReply.h"

namespace {

// Checks the logic that decides whether a remote setup command took effect, using device lines as
// text and no port. A slot line is parsed and matched to the command that was sent, a re-read of
// the list is compared with the rows held before, and the state found is turned into a message. An
// empty message means success, and a state the device did not confirm is reported as not
// confirmed, even if it looks right.
constexpr char kRemoteA[] = "1A2B-3C4D";
const QString kOn = ConditionActive();
const QString kPaused = ConditionPaused();

// Rows count from 1 and the device's slots from 0, so the default row 5 is the slot "Dev:004" in
// the lines below.
SlotCommand Command(SlotCommand::Action action, int row = 5)
{
    return SlotCommand{action, row, QString::fromLatin1(kRemoteA)};
}

} // namespace

TEST(SetupCheck, OnlyTheSlotAndIdSentAnswerASlotCommand)
{
    using A = SlotCommand::Action;
    struct Case
    {
        const char* name;
        A action;
        QByteArray line;
        bool answers;
    };
    // For pause and resume the slot and the ID decide, not the state: a line still showing the
    // remote active answers a pause too, and judging whether it took is left to
    // SlotCommandOutcome. A delete is answered by its own slot being empty, which the device
    // reports as FFFF-FFFF.
    const std::vector<Case> cases = {
        {"pause: its slot and ID", A::Pause, "Dev:004=1A2B-3C4D,1A,00", true},
        {"pause: its slot and ID, still active", A::Pause, "Dev:004=1A2B-3C4D,1A,01", true},
        {"pause: ID in lower case", A::Pause, "Dev:004=1a2b-3c4d,1A,00", true},
        {"pause: another slot", A::Pause, "Dev:002=1A2B-3C4D,1A,00", false},
        {"pause: another ID in its slot", A::Pause, "Dev:004=5E6F-7081,1A,00", false},
        {"pause: its slot now empty", A::Pause, "Dev:004=FFFF-FFFF,FF,FF", false},
        {"resume: its slot and ID", A::Resume, "Dev:004=1A2B-3C4D,1A,01", true},
        {"delete: its slot empty", A::Delete, "Dev:004=FFFF-FFFF,FF,FF", true},
        {"delete: its slot still held", A::Delete, "Dev:004=1A2B-3C4D,1A,01", false},
        {"delete: another slot empty", A::Delete, "Dev:003=FFFF-FFFF,FF,FF", false},
    };
    for (const Case& c : cases) {
        const SetupReply reply = ParseSetupReply(c.line);
        // Stops here if the line was not read as a slot, because reply.slot would then say nothing
        // about the match.
        ASSERT_EQ(reply.kind, SetupReply::Kind::Slot) << c.name;
        EXPECT_EQ(AnswersSlotCommand(Command(c.action), reply.slot), c.answers) << c.name;
    }
}

TEST(SetupCheck, OutcomeSaysWhatDidNotTake)
{
    using A = SlotCommand::Action;
    struct Case
    {
        const char* name;
        A action;
        RowState now;
        bool statusSeen;
        QString outcome; // empty: it took
    };
    const QString id = QString::fromLatin1(kRemoteA);
    // The last case holds exactly the state a pause wants, yet statusSeen is false, so it may be
    // an old value and must not count as success.
    const std::vector<Case> cases = {
        {"pause took", A::Pause, {kPaused, id}, true, {}},
        {"pause refused",
         A::Pause,
         {kOn, id},
         true,
         "Pause of row 5 (1A2B-3C4D) did not take: the device holds 1A2B-3C4D active in row 5"},
        {"pause: another remote in the row",
         A::Pause,
         {kPaused, "5E6F-7081"},
         true,
         "Pause of row 5 (1A2B-3C4D) did not take: the device holds 5E6F-7081 paused in row 5"},
        {"resume took", A::Resume, {kOn, id}, true, {}},
        {"resume refused",
         A::Resume,
         {kPaused, id},
         true,
         "Resume of row 5 (1A2B-3C4D) did not take: the device holds 1A2B-3C4D paused in row 5"},
        {"delete took", A::Delete, {{}, {}}, true, {}},
        {"delete refused",
         A::Delete,
         {kOn, id},
         true,
         "Delete of row 5 (1A2B-3C4D) did not take: the device holds 1A2B-3C4D active in row 5"},
        {"no answer to the re-read: never success",
         A::Pause,
         {kPaused, id},
         false,
         "Pause of row 5 (1A2B-3C4D) not confirmed: the device did not answer the re-read; row 5 shows "
         "1A2B-3C4D paused as last reported"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlotCommandOutcome(Command(c.action), c.now, c.statusSeen), c.outcome) << c.name;

    // The arguments are the channel wanted, whether the status was seen, and the channel reported.
    EXPECT_EQ(ChannelOutcome(30, true, 30), QString());
    EXPECT_EQ(ChannelOutcome(30, true, 26),
              "RF channel change to 30 did not take: the device is on channel 26");
    EXPECT_EQ(ChannelOutcome(30, false, std::nullopt),
              "RF channel change to 30 not confirmed: the device did not report its channel");
    // Wanted off and reported off is a success as well; the value is compared with the wish, not
    // tested for being on.
    EXPECT_EQ(OptionOutcome("Ack", false, true, false), QString());
    EXPECT_EQ(OptionOutcome("Chk", true, true, false), "Chk on did not take: the device has it off");
    EXPECT_EQ(OptionOutcome("Ack", true, false, std::nullopt),
              "Ack on not confirmed: the device did not report it");
}

TEST(SetupCheck, RereadThatListsFewerSlots)
{
    // The array is indexed from 0 while the rows in the cases count from 1, hence row 100 at index
    // 99.
    std::array<bool, kCheckRows> held{};
    held[2] = held[4] = held[99] = true; // rows 3, 5 and 100
    struct Case
    {
        const char* name;
        int deletedRow;
        QList<int> listed;
        QList<int> missing;
    };
    // A deletedRow of 0 means that no row was deleted, as rows start at 1.
    const std::vector<Case> cases = {
        {"all listed again", 0, {3, 5, 100}, {}},
        {"a slow answer stops after row 3", 0, {3}, {5, 100}},
        {"the deleted row is not missed", 5, {3, 100}, {}},
        {"the deleted row aside, the others are", 5, {}, {3, 100}},
        {"a row listed that was empty before is not missed", 0, {1, 3, 5, 100}, {}},
    };
    for (const Case& c : cases) {
        ListReread reread;
        // Start takes the rows held before the re-read; MissingRows later gives those not listed
        // since, without the deleted one. With 3, 5 and 100 held and only 3 listed, 5 and 100 are
        // missing.
        reread.Start(held, c.deletedRow);
        EXPECT_FALSE(reread.StatusSeen()) << c.name;
        // The status line alone sets StatusSeen, so a list with no slots at all still counts as
        // answered.
        reread.TakeStatus(26, true, false);
        for (int row : c.listed)
            reread.TakeSlot(row);
        EXPECT_TRUE(reread.StatusSeen()) << c.name;
        EXPECT_EQ(reread.MissingRows(), c.missing) << c.name;
    }
    // Row numbers are padded to three digits in the text, so 5 appears as 005.
    EXPECT_EQ(
        MissingRowsText({5, 100}),
        "The device listed fewer remotes than before (not listed: 005, 100); those rows and their records "
        "are kept");
    EXPECT_EQ(MissingRowsText({}), QString());
}

TEST(SetupCheck, DeviceChannelFromTheStatusLine)
{
    EXPECT_EQ(RfStatusChannel(ParseRfStatus("RF:V-QX-HV55 RFch:26 RFack:1")), 26);
    // A channel number that does not exist gives the same empty result as a line without RFch, so
    // callers have one case to handle.
    EXPECT_EQ(RfStatusChannel(ParseRfStatus("RF:V-QX-HV55 RFch:32 RFack:1")), std::nullopt)
        << "no such channel";
    EXPECT_EQ(RfStatusChannel(ParseRfStatus("RF:V-QX-HV55 RFack:1")), std::nullopt);
}
