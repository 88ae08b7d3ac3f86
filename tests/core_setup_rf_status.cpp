// The RF status line: channel choices by model and the selected channel, the two options, the PID
// and the device's own ID; and the channel of a choice.

#include <gtest/gtest.h>

#include "setup/RfStatus.h"

namespace {

// Builds the expected list with two-digit decimal labels, such as "05ch". The default skip of -1
// matches no channel, so the list then has no gap.
QStringList Items(int first, int last, int skip = -1)
{
    QStringList items;
    for (int ch = first; ch <= last; ++ch) {
        if (ch != skip)
            items << QStringLiteral("%1ch").arg(ch, 2, 10, QLatin1Char('0'));
    }
    return items;
}

// Channel 32 is missing, so positions after the gap are one lower than the distance from 24:
// channel 31 is at 7, but 33 is at 8 and 37 at 12.
const QStringList kHv55 = Items(24, 37, 32);
// There is no gap here and the list starts at 0, so position and channel number are the same.
const QStringList kPlnw = Items(0, 15);

} // namespace

TEST(RfStatus, ReadsEachToken)
{
    struct Case
    {
        const char* name;
        QByteArray line;
        RfStatus expected;
    };
    // An empty optional means that the token was not in the line, while false means that it was
    // there and switched off. The table relies on this difference: "RF: RFack:" gives false for
    // Ack but nothing for Chk.
    auto status = [](std::optional<RfChannelChoices> ch, std::optional<bool> ack, std::optional<bool> chk,
                     std::optional<QString> pid, std::optional<QString> id) {
        return RfStatus{std::move(ch), ack, chk, std::move(pid), std::move(id)};
    };
    // The number next to the list is a position and not a channel: 26 on HV55 is position 2. It is
    // -1 when the channel is not in the list or its digits are cut short. Choices appear only when
    // the line has RFch:, and without a known model the list is empty. The two options count
    // differently: RFack is on at 1, RFchk at 2.
    const std::vector<Case> cases = {
        {"HV55, every token", "RF:V-QX-HV55 RFch:26 RFack:1 RFchk:2 DID:5A3C-0E71 PID:8341-0100",
         status(RfChannelChoices{kHv55, 2}, true, true, "8341-0100", "5A3C-0E71")},
        {"HV55 has no channel 32", "RF:HV55 RFch:32", status(RfChannelChoices{kHv55, -1}, {}, {}, {}, {})},
        {"HV55 first and last", "RF:HV55 RFch:37", status(RfChannelChoices{kHv55, 12}, {}, {}, {}, {})},
        {"PLNW, options off", "RF:V-QX-PLNW RFch:07 RFack:0 RFchk:1",
         status(RfChannelChoices{kPlnw, 7}, false, false, {}, {})},
        {"PLNW channel 00", "RF:PLNW RFch:00", status(RfChannelChoices{kPlnw, 0}, {}, {}, {}, {})},
        {"PLNW wins over HV55", "RF:PLNW HV55 RFch:15", status(RfChannelChoices{kPlnw, 15}, {}, {}, {}, {})},
        {"no model token: no choices", "RF: RFch:05", status(RfChannelChoices{{}, -1}, {}, {}, {}, {})},
        {"channel digits cut short", "RF:HV55 RFch:2", status(RfChannelChoices{kHv55, -1}, {}, {}, {}, {})},
        {"first RFch: counts", "RF:HV55 RFch:24 RFch:30", status(RfChannelChoices{kHv55, 0}, {}, {}, {}, {})},
        {"Ack other than 1 is off", "RF: RFack:2 RFchk:1", status({}, false, false, {}, {})},
        {"Chk 2 is on, 1 off", "RF: RFack:1 RFchk:2", status({}, true, true, {}, {})},
        {"option at the line's end", "RF: RFack:", status({}, false, {}, {}, {})},
        {"PID cut short by the line's end", "RF: PID:12", status({}, {}, {}, "12", {})},
        {"PID and ID are 9 characters", "RF: DID:1234-5678XYZ PID:ABCDEFGHIJ",
         status({}, {}, {}, "ABCDEFGHI", "1234-5678")},
        {"PID: inside RFpid: is not PID:", "RF: RFpid:1234", status({}, {}, {}, {}, {})},
        {"no tokens at all", "RF:garbage \x01\xff", status({}, {}, {}, {}, {})},
        {"empty", "", status({}, {}, {}, {}, {})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseRfStatus(c.line), c.expected) << c.name;
}

// The tokens sit between 8000 bytes of A5 and 8000 zero bytes, so they must be found far into the
// line and the zeros must add nothing. Channel 33 comes after the missing 32 and is at position 8.
TEST(RfStatus, HugeGarbageLineFindsOnlyItsTokens)
{
    QByteArray line = "RF:" + QByteArray(8000, '\xA5') + "HV55 RFch:33" + QByteArray(8000, '\x00');
    const RfStatus status = ParseRfStatus(line);
    // Stops the test before the arrow operator is used on an empty optional.
    ASSERT_TRUE(status.channels);
    EXPECT_EQ(status.channels->items, kHv55);
    EXPECT_EQ(status.channels->selected, 8);
    EXPECT_FALSE(status.ack || status.chk || status.pid || status.deviceId);
}

// Only a number directly before "ch" counts, so "15" gives 0 and "12chch" gives 12. As "00ch" also
// gives 0, the result alone does not tell channel 0 from a text without a channel.
TEST(RfStatus, ChannelOfChoice)
{
    const std::vector<std::pair<QString, int>> cases = {
        {"24ch", 24}, {"05ch", 5}, {"00ch", 0}, {"37ch", 37},   {"ch", 0},
        {"", 0},      {"xxch", 0}, {"15", 0},   {"12chch", 12},
    };
    for (const auto& [choice, channel] : cases)
        EXPECT_EQ(RfChannelOfChoice(choice), channel) << qPrintable(choice);
}
