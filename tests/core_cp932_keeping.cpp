// CP932 for files that must come back byte for byte: bytes that are not CP932 are kept as
// private-use characters and written back unchanged; a bad pair is never split by a reader.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "base/Cp932.h"

namespace {

TEST(Cp932KeepingTest, BadBytesComeBackUnchanged)
{
    const struct
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray("\x80"
                    "A"),
         QStringLiteral(u"\uEF80A")},
        {QByteArray("A\x82"), QStringLiteral(u"A\uEF82")},   // lead byte at the end
        {QByteArray("\x82 ,"), QStringLiteral(u"\uEF82 ,")}, // lead byte before a non-trail
        {QByteArray("\x85\x40"
                    "B"),
         QStringLiteral(u"\uEF85\uEF40B")}, // unassigned double byte: both bytes kept
        {QByteArray("\xFF\xFE"
                    "\x83\x65"),
         QString::fromUtf8("\uEFFF\uEFFEテ")},
        {QByteArray("\xF0\x40"), QStringLiteral(u"\uE000")}, // CP932's own private use stays a character
    };
    for (const auto& c : cases) {
        const QString text = FromCp932KeepingBytes(c.bytes);
        EXPECT_EQ(text, c.text) << c.bytes.toHex().constData();
        bool ok = false;
        EXPECT_EQ(ToCp932KeepingBytes(text, &ok), c.bytes) << c.bytes.toHex().constData();
        EXPECT_TRUE(ok);
    }
    // Characters CP932 lacks still become '?'.
    bool ok = true;
    EXPECT_EQ(ToCp932KeepingBytes(QString::fromUtf8("A😀\uEF85"), &ok), QByteArray("A?\x85"));
    EXPECT_FALSE(ok);
}

TEST(Cp932KeepingTest, KnowsWhereABadPairWasKept)
{
    // "\x85\x40" is one bad pair, "\x82" before a blank a lone lead byte, "\xFF" a lone bad byte.
    const QString text = FromCp932KeepingBytes(QByteArray("[01]\x85\x40\x82 \xFF\x85\x40"));
    ASSERT_EQ(text.size(), 11);
    EXPECT_FALSE(InsideKeptPair(text, 4));
    EXPECT_TRUE(InsideKeptPair(text, 5));
    EXPECT_FALSE(InsideKeptPair(text, 6));
    EXPECT_FALSE(InsideKeptPair(text, 7));
    EXPECT_FALSE(InsideKeptPair(text, 8));
    EXPECT_FALSE(InsideKeptPair(text, 9));
    EXPECT_TRUE(InsideKeptPair(text, 10));
    EXPECT_FALSE(InsideKeptPair(text, 11));
    EXPECT_FALSE(InsideKeptPair(text, 0));
}

} // namespace
