// The commands of remote setup mode and the texts of its notices and questions.

#include <gtest/gtest.h>

#include "setup/SetupCommands.h"

// Each row builds a setup command while the table is filled, and the loop then compares it byte
// for byte. The caller's row counts from 1 and the slot in the command from 0 with three digits,
// so row 12 gives 011 and row 100 gives 099. Channels go out as two hex digits in slot commands
// (30 becomes 1E) but in decimal after RFch:. A pause ends in ".00" with a dot, a resume in ",01"
// with a comma.
TEST(SetupCommands, SlotCommandsUseTheSlotOfTheRow)
{
    struct Case
    {
        const char* name;
        QByteArray command;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"pause row 12, channel 5", PauseCommand(12, "1A2B-3C4D", " 5"), "Dev:011=1A2B-3C4D,05.00"},
        {"pause row 1, channel 30", PauseCommand(1, "1A2B-3C4D", "30"), "Dev:000=1A2B-3C4D,1E.00"},
        {"resume row 100, channel 15", ResumeCommand(100, "1A2B-3C4D", "15"), "Dev:099=1A2B-3C4D,0F,01"},
        {"resume with an unreadable channel", ResumeCommand(3, "1A2B-3C4D", "x"), "Dev:002=1A2B-3C4D,0F,01"},
        {"delete row 1", DeleteCommand(1), "Dev:000=FFFF-FFFF,FF,FF"},
        {"delete row 100", DeleteCommand(100), "Dev:099=FFFF-FFFF,FF,FF"},
        {"channel 24", RfChannelCommand(24), "RFch:24"},
        {"channel 0", RfChannelCommand(0), "RFch:00"},
        {"PID as typed", PidCommand("8341-0100"), "RFpid:8341-0100"},
        {"empty PID", PidCommand(""), "RFpid:"},
        {"PID in code page 932", PidCommand(QStringLiteral("ﾃｽﾄ")), "RFpid:\xC3\xBD\xC4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.command, c.expected) << c.name;
}

// Text that is no number from 0 to 255 falls back to 0F, channel 15; the bounds 0 and 255
// themselves still convert.
TEST(SetupCommands, ChannelDigitsOfTheRchCell)
{
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {" 5", "05"}, {"5", "05"}, {"15", "0F"},  {"255", "FF"}, {"0", "00"},
        {"", "0F"},   {"x", "0F"}, {"256", "0F"}, {"-1", "0F"},
    };
    for (const auto& [rch, digits] : cases)
        EXPECT_EQ(SlotChannelDigits(rch), digits) << qPrintable(rch);
}

// Row 100 stays 100 here, although its command names slot 099.
TEST(SetupCommands, QuestionsNameTheRowNotTheSlot)
{
    EXPECT_EQ(PauseQuestion(12, "1A2B-3C4D"), QStringLiteral("Rno:12 DevID:1A2B-3C4D を休止にします。"));
    EXPECT_EQ(ResumeQuestion(1, "1A2B-3C4D"), QStringLiteral("Rno:1 DevID:1A2B-3C4D を再開します。"));
    EXPECT_EQ(DeleteQuestion(100, "1A2B-3C4D"), QStringLiteral("Rno:100 DevID:1A2B-3C4D を削除します。"));
}
