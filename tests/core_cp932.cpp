// CP932 (Windows-31J) conversion: Japanese text and the NEC / IBM extension characters round-trip,
// bad bytes read as U+FFFD, characters CP932 lacks become '?'.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "base/Cp932.h"

namespace {

struct KnownChar
{
    const char* text; // UTF-8
    QByteArray bytes;
};

TEST(Cp932Test, KnownCharactersEncodeToWindows31JBytes)
{
    const KnownChar cases[] = {
        {"A,1", QByteArray("A,1")},     {"①", QByteArray("\x87\x40")}, // NEC special
        {"№", QByteArray("\x87\x82")},                                 // NEC special
        {"ⅰ", QByteArray("\xFA\x40")},                                 // IBM extension
        {"髙", QByteArray("\xFB\xFC")},                                // IBM extension kanji
        {"～", QByteArray("\x81\x60")},                                // U+FF5E, the Windows tilde
        {"－", QByteArray("\x81\x7C")},                                // U+FF0D
        {"∥", QByteArray("\x81\x61")},                                 // U+2225
        {"ｱ", QByteArray("\xB1")},                                     // half-width katakana
        {"テ", QByteArray("\x83\x65")},
    };
    for (const KnownChar& c : cases) {
        bool ok = false;
        EXPECT_EQ(ToCp932(QString::fromUtf8(c.text), &ok), c.bytes) << c.text;
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(FromCp932(c.bytes), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(Cp932Test, JapaneseAndExtensionTextRoundTrips)
{
    const char* texts[] = {
        "",
        "V-QX7 Table File",
        "テレビ 電源①",
        "照明ⅰ～ⅲ（居間）",
        "髙橋の部屋 ㈱№℡",
        "①②③⑳ⅠⅡⅩ∵≒≡∫∮√⊥∠∟⊿",
        "纊褜鍈銈蓜俉炻昱棈鋹曻彅丨仡仼伀伃伹佖",
        "ｱｲｳｴｵﾞﾟ｡｢｣",
        "リモコン学習データファイル (*.Csv)",
        "V-QX-HV55 のレイアウトファイルでは有りません。",
    };
    for (const char* utf8 : texts) {
        const QString text = QString::fromUtf8(utf8);
        bool ok = false;
        const QByteArray bytes = ToCp932(text, &ok);
        EXPECT_TRUE(ok) << utf8;
        EXPECT_EQ(FromCp932(bytes), text) << utf8;
    }
}

TEST(Cp932Test, NecSelectedIbmExtensionsReadAsTheSameCharacters)
{
    // 0xEEEF is the NEC-selected copy of ⅰ (0xFA40); writing prefers the IBM code, as Windows does.
    EXPECT_EQ(FromCp932(QByteArray("\xEE\xEF")), QString::fromUtf8("ⅰ"));
    EXPECT_EQ(ToCp932(FromCp932(QByteArray("\xEE\xEF"))), QByteArray("\xFA\x40"));
}

TEST(Cp932Test, BadBytesReadAsReplacementCharacter)
{
    const struct
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray("\x80"
                    "A"),
         QStringLiteral(u"\uFFFDA")},
        {QByteArray("A\x82"), QStringLiteral(u"A\uFFFD")},   // lead byte at the end
        {QByteArray("\x82 ,"), QStringLiteral(u"\uFFFD ,")}, // lead byte before a non-trail
        {QByteArray("\x85\x40"
                    "B"),
         QStringLiteral(u"\uFFFDB")}, // unassigned double byte
        {QByteArray("\xFF\xFE"
                    "\x83\x65"),
         QString::fromUtf8("\uFFFD\uFFFDテ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromCp932(c.bytes), c.text) << c.bytes.toHex().constData();
}

TEST(Cp932Test, UnmappableCharactersBecomeQuestionMarks)
{
    const struct
    {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QString::fromUtf8("A😀B"), QByteArray("A?B")}, // a surrogate pair is one character
        {QString::fromUtf8("한국"), QByteArray("??")},
        {QStringLiteral(u"x\xD800y"), QByteArray("x?y")}, // lone surrogate
        {QString::fromUtf8("テ€"), QByteArray("\x83\x65?")},
    };
    for (const auto& c : cases) {
        bool ok = true;
        EXPECT_EQ(ToCp932(c.text, &ok), c.bytes);
        EXPECT_FALSE(ok);
    }
    bool ok = false;
    EXPECT_EQ(ToCp932(QStringLiteral("plain"), &ok), QByteArray("plain"));
    EXPECT_TRUE(ok);
}

} // namespace
