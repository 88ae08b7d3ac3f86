// Which terminal commands erase or reset the device's memory, and the question asked before one.

#include <gtest/gtest.h>

#include <QString>

#include "device/ErasingCommands.h"

TEST(ErasingCommands, PresetsAndTypedCommands)
{
    struct Case
    {
        const char* command;
        bool erases;
    };
    const Case cases[] = {
        // The terminal's presets, as the send box lists them.
        {"RFini", true},
        {"Version:F", false},
        {"Reset", false},
        {"EEPdump:9  RFcnf/DevID Clear", false},
        {"EEPdump:10 Key01-64 Rdat Clear", false},
        {"EEPdump:11 Key65-70 Rdat/DNLFlag Clear", false},
        {"DDK:on", false},
        {"EEPerase:9  RFcnf/DevID Clear", true},
        {"EEPerase:10 Key01-64 Rdat Clear", true},
        {"EEPerase:11 Key65-70 Rdat/DNLFlag Clear", true},
        // Typed: the device reads the leading word, whatever follows it.
        {"EEPerase:1", true},
        {"EEPerase", true},
        {"RFini:1", true},
        {"RFinit", true},
        {"  EEPerase:9", true},
        {"RFini \t", true},
        // Other words, other spellings, the words inside another command, nothing at all.
        {"eeperase:9", false},
        {"rfini", false},
        {"EEPeras", false},
        {"RFin", false},
        {"Dev:RFini", false},
        {"Ver EEPerase:9", false},
        {"Kload", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErasesDeviceMemory(QString::fromLatin1(c.command)), c.erases) << '"' << c.command << '"';
    }
}

TEST(ErasingCommands, QuestionNamesTheCommandAsSent)
{
    EXPECT_EQ(ErasingCommandQuestion(QStringLiteral("EEPerase:10 Key01-64 Rdat Clear")),
              QString::fromUtf8("「EEPerase:10 Key01-64 Rdat Clear」を送信すると本体のメモリーを消去または"
                                "初期化します。\n送信しますか？"));
    EXPECT_EQ(
        ErasingCommandQuestion(QStringLiteral(" RFini ")),
        QString::fromUtf8("「RFini」を送信すると本体のメモリーを消去または初期化します。\n送信しますか？"));
}
