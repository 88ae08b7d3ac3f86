// The simulated device's remote setup side: what it answers to each command and to key presses on
// simulated remotes, and that it stays behind the device's own answers (faults, hang-ups).

#include <gtest/gtest.h>

#include "sim/SimDevice.h"
#include "sim/SimProtocol.h"
#include "sim/SimSetup.h"

namespace {

// The IDs are in upper case because the simulator answers in upper case, whatever case the press
// used.
constexpr char kRemoteA[] = "1A2B-3C4D";
constexpr char kRemoteB[] = "5E6F-7081";
constexpr char kRemoteC[] = "9ABC-DEF0";

// Steps run in order on one SimSetup, so each answer depends on the steps before it. An empty list
// means that the device must stay silent.
struct Step
{
    QByteArray command; // a received command line, or "press ID" for a key press
    QList<QByteArray> answer;
};

// Runs the steps on a fresh device and checks each answer.
void RunSteps(SimSetup& setup, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        const std::optional<QByteArray> remote = ParseRemotePress(step.command);
        // A line that does not parse as a press goes to Reply like any command. "press FFFF-FFFF"
        // takes this way, since the ID of an empty slot is not accepted as a remote, and it gets
        // no answer.
        const QList<QByteArray> answer = remote ? setup.PressRemoteKey(*remote) : setup.Reply(step.command);
        EXPECT_EQ(answer, step.answer) << step.command.constData();
    }
}

} // namespace

// Version:F is answered with the status line and then one line for each occupied slot, in slot
// order. Slots count from 0, channel 26 is written as 1A, and a paused remote ends in 00.
TEST(SimSetup, StatusAndSlotsOnVersionF)
{
    SimSetup setup;
    setup.SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    setup.SetSlot(11, SimSetup::Slot{kRemoteB, 5, false});
    RunSteps(setup, {
                        {"Version:F",
                         {"RF:V-QX-HV55 RFch:26 RFack:1 RFchk:1 DID:5A3C-0E71 PID:8341-0100",
                          "Dev:000=1A2B-3C4D,1A,01", "Dev:011=5E6F-7081,05,00"}},
                    });
    // Version:F is also what switches setup mode on.
    EXPECT_TRUE(setup.InSetupMode());

    // The other model starts on a channel from its own range, 02 instead of 26. With no slot
    // filled, the status line is the whole answer.
    SimSetup::Options plnw;
    plnw.model = modelNames[1];
    plnw.deviceId = "0001-0002";
    SimSetup other(plnw);
    RunSteps(other, {{"Version:F", {"RF:V-QX-PLNW RFch:02 RFack:1 RFchk:1 DID:0001-0002 PID:8341-0100"}}});
}

// What a key press does depends on the open exchange. During Setup:RFDEV an unknown remote takes
// the first free slot with the device's channel, and a known one is answered "Already" with its
// slot unchanged. After Setup:RFREM a paired remote only reports its key. Before setup mode and
// after Setup:EXIT a press gets no answer.
TEST(SimSetup, PairingByKeyPresses)
{
    SimSetup setup;
    RunSteps(setup, {
                        {"press 1A2B-3C4D", {}}, // no exchange open, not in setup mode
                        {"Version:F", {"RF:V-QX-HV55 RFch:26 RFack:1 RFchk:1 DID:5A3C-0E71 PID:8341-0100"}},
                        {"Setup:RFDEV", {}},
                        {"press 1A2B-3C4D", {"Dev:000=1A2B-3C4D,1A,01 Saved"}},
                        {"press 5e6f-7081", {"Dev:001=5E6F-7081,1A,01 Saved"}},
                        {"press 1A2B-3C4D", {"Dev:000=1A2B-3C4D,1A,01 Already"}},
                        {"press FFFF-FFFF", {}},
                        {"Setup:RFREM", {"Setup:RFREM"}},
                        {"press 9ABC-DEF0", {}},                       // not paired, no exchange
                        {"press 5E6F-7081", {"DID:5E6F-7081 KNO:01"}}, // a paired remote's key
                        {"Setup:EXIT", {}},
                        {"press 5E6F-7081", {}},
                    });
    // The lower-case press of the second remote was stored in upper case.
    EXPECT_EQ(setup.SlotAt(1), (SimSetup::Slot{kRemoteB, 26, true}));
    // Slot 2 is still free, so neither the repeated press nor FFFF-FFFF nor the press outside
    // pairing used up a slot.
    EXPECT_EQ(setup.SlotAt(2), std::nullopt);
}

TEST(SimSetup, PairingStopsWhenEverySlotIsTaken)
{
    SimSetup setup;
    // Each slot gets its own ID, 1000-0000, 1001-0000 and so on, so the pressed remote matches
    // none of them and would need a free slot.
    for (int slot = 0; slot < SimSetup::kSlots; ++slot)
        setup.SetSlot(slot, SimSetup::Slot{QByteArray::number(1000 + slot) + "-0000", 26, true});
    RunSteps(setup, {{"Setup:RFDEV", {}}, {"press 9ABC-DEF0", {}}});
}

// RFch: moves only the device and answers nothing. A paired remote follows when its key is
// pressed, and its slot line then shows the new channel 30 as 1E. The remote in slot 4 is paused
// and stays so, which is why its line still ends in 00.
TEST(SimSetup, ChannelChangeMovesDeviceAndPressedRemotes)
{
    SimSetup setup;
    setup.SetSlot(0, SimSetup::Slot{kRemoteA, 26, true});
    setup.SetSlot(4, SimSetup::Slot{kRemoteB, 26, false});
    RunSteps(setup, {
                        {"Setup:RFRCH", {"Setup:RFRCH"}},
                        {"RFch:32", {}}, // no such channel on V-QX-HV55
                        {"RFch:30", {}},
                        {"press 1A2B-3C4D", {"Dev:000=1A2B-3C4D,1E,01 Set RFch:30"}},
                        {"press 5E6F-7081", {"Dev:004=5E6F-7081,1E,00 Set RFch:30"}},
                        {"press 9ABC-DEF0", {}},
                        {"Setup:RFREM", {"Setup:RFREM"}},
                    });
    EXPECT_EQ(setup.Channel(), 30);
    EXPECT_EQ(setup.SlotAt(0)->channel, 30);
    // One digit, three digits and letters are not a two-digit decimal channel, so the device stays
    // on 30.
    RunSteps(setup, {{"RFch:3", {}}, {"RFch:300", {}}, {"RFch:ab", {}}});
    EXPECT_EQ(setup.Channel(), 30);
}

// The option commands answer nothing, so their effect can be seen only in the next status line.
// RFack:5 leaves the 0 set before it, and a PID longer than nine characters is cut to nine.
TEST(SimSetup, OptionsAreReportedInTheNextStatus)
{
    SimSetup setup;
    RunSteps(setup, {
                        {"RFack:0", {}},
                        {"RFchk:2", {}},
                        {"RFpid:12", {}},
                        {"RFack:5", {}}, // not an Ack value: kept as it was
                        {"Version:F", {"RF:V-QX-HV55 RFch:26 RFack:0 RFchk:2 DID:5A3C-0E71 PID:12"}},
                        {"RFpid:ABCDEFGHIJKL", {}},
                        {"RFack:1", {}},
                        {"RFchk:1", {}},
                        {"Version:F", {"RF:V-QX-HV55 RFch:26 RFack:1 RFchk:1 DID:5A3C-0E71 PID:ABCDEFGHI"}},
                    });
}

TEST(SimSetup, PauseResumeDeleteAnswerWithTheSlotLine)
{
    SimSetup setup;
    setup.SetSlot(11, SimSetup::Slot{kRemoteA, 5, true});
    setup.SetSlot(0, SimSetup::Slot{kRemoteB, 26, true});
    // The answer shows the slot as it is after the command, which is how a refused change becomes
    // visible: the wrong ID gets back the line of slot 11 unchanged, still running. The command
    // pauses with ".00", but the answer writes ",00". A line that breaks the format, by a trailing
    // blank, state 02 or a digit that is not valid, gets no answer, and neither does slot 100.
    RunSteps(setup, {
                        {"Dev:011=1A2B-3C4D,05.00", {"Dev:011=1A2B-3C4D,05,00"}},
                        {"Dev:011=1A2B-3C4D,05,01", {"Dev:011=1A2B-3C4D,05,01"}},
                        {"Dev:011=9ABC-DEF0,05.00", {"Dev:011=1A2B-3C4D,05,01"}}, // another ID: unchanged
                        {"Dev:050=1A2B-3C4D,05.00", {"Dev:050=FFFF-FFFF,FF,FF"}}, // empty slot: unchanged
                        {"Dev:000=FFFF-FFFF,FF,FF", {"Dev:000=FFFF-FFFF,FF,FF"}},
                        {"Dev:100=FFFF-FFFF,FF,FF", {}},
                        {"Dev:011=1A2B-3C4D,05,02", {}},
                        {"Dev:011=1A2B-3C4D,05.00 ", {}},
                        {"Dev:0x1=1A2B-3C4D,05.00", {}},
                        {"Dev:011=1A2B-3C4D,0G.00", {}},
                    });
    EXPECT_EQ(setup.SlotAt(0), std::nullopt);
    // The last accepted change to slot 11 was the resume, so the malformed pauses after it had no
    // effect.
    EXPECT_EQ(setup.SlotAt(11), (SimSetup::Slot{kRemoteA, 5, true}));
}

TEST(SimSetup, StaysBehindTheDevicesOwnAnswer)
{
    SimDevice device;
    SimSetup setup;
    DeviceSimulator sim({.linkPath = "/nonexistent/unused"});
    // The lambda refers to the local device, so faults added to it later take effect and it has to
    // outlive the calls below. The device's own answer decides first whether a line was taken at
    // all.
    setup.Attach(sim, [&device](const QByteArray& line) { return device.Answer(line); });

    DeviceSimulator::Answer answer = setup.Answer("Version:F");
    EXPECT_TRUE(answer.ack);
    // No slot is filled, so one line is the full answer.
    EXPECT_EQ(answer.lines.size(), 1);

    // The fault keeps the device from acknowledging the line, and the setup side must then not
    // open the pairing exchange either.
    device.AddFault(*ParseSimFault("silent:Setup:RFDEV"));
    answer = setup.Answer("Setup:RFDEV");
    EXPECT_FALSE(answer.ack);
    EXPECT_TRUE(answer.lines.isEmpty());
    EXPECT_EQ(setup.OpenExchange(), SimSetup::Exchange::None) << "a line not taken changes nothing";

    device.AddFault(*ParseSimFault("hang-up:RFack:0"));
    answer = setup.Answer("RFack:0");
    EXPECT_TRUE(answer.hangUp);
    // Ack starts as on, and RFack:0 would have switched it off. It is still on because the device
    // hung up instead of taking the line.
    EXPECT_TRUE(setup.Ack());

    EXPECT_EQ(setup.Answer("Kload").lines.last(), "Kload:End") << "the device's own protocol still answers";
}

// The ID is returned in upper case and a trailing blank is tolerated, but the word "press" must be
// in lower case and the dash in place. FFFF-FFFF marks an empty slot and cannot be a remote.
TEST(SimSetup, RemotePressRequests)
{
    EXPECT_EQ(ParseRemotePress("press 1A2B-3C4D"), QByteArray(kRemoteA));
    EXPECT_EQ(ParseRemotePress("press 9abc-def0 "), QByteArray(kRemoteC));
    EXPECT_EQ(ParseRemotePress("press FFFF-FFFF"), std::nullopt);
    EXPECT_EQ(ParseRemotePress("press 1A2B3C4D"), std::nullopt);
    EXPECT_EQ(ParseRemotePress("Press 1A2B-3C4D"), std::nullopt);
    EXPECT_EQ(ParseRemotePress("Dev:KID:0A"), std::nullopt);
}

// An other-slot fault names a slot in three digits and the start of the command it waits for; a
// short-list fault names a slot limit of at most 100. "silent:Dev:" is refused here because that
// form belongs to ParseSimFault.
TEST(SimSetup, SetupFaults)
{
    EXPECT_EQ(ParseSimSetupFault("other-slot:002:Dev:004"),
              (SimSetupFault{SimSetupFault::Kind::OtherSlot, "Dev:004", 2}));
    EXPECT_EQ(ParseSimSetupFault("short-list:3"), (SimSetupFault{SimSetupFault::Kind::ShortList, {}, 3}));
    for (const char* bad : {"other-slot:100:Dev:", "other-slot:02:Dev:", "other-slot:002:", "short-list:x",
                            "short-list:101", "silent:Dev:"})
        EXPECT_EQ(ParseSimSetupFault(bad), std::nullopt) << bad;

    SimSetup setup;
    setup.SetSlot(2, SimSetup::Slot{kRemoteA, 26, true});
    setup.SetSlot(4, SimSetup::Slot{kRemoteB, 26, true});
    setup.AddFault(*ParseSimSetupFault("other-slot:002:Dev:004"));
    setup.AddFault(*ParseSimSetupFault("short-list:3"));
    // Taken before the steps run: pausing a slot does not change the status line, so the same text
    // fits both readings.
    const QByteArray status = setup.StatusLine();
    // Both faults are set from the start, yet the first Version:F lists slots 2 and 4 in full;
    // only the second reading is cut.
    RunSteps(setup, {
                        // The pause of slot 4 is answered with slot 2's line as a pause would leave
                        // it, and neither slot changes; the fault fires once.
                        {"Dev:004=5E6F-7081,1A.00", {"Dev:002=1A2B-3C4D,1A,00"}},
                        {"Version:F", {status, "Dev:002=1A2B-3C4D,1A,01", "Dev:004=5E6F-7081,1A,01"}},
                        // A re-read lists only the slots below 3.
                        {"Version:F", {status, "Dev:002=1A2B-3C4D,1A,01"}},
                        {"Dev:004=5E6F-7081,1A.00", {"Dev:004=5E6F-7081,1A,00"}},
                    });
    // The second pause reached its slot because the other-slot fault had already been used up.
    EXPECT_EQ(setup.SlotAt(4), (SimSetup::Slot{kRemoteB, 26, false}));
}
