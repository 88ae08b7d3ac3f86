// Intel HEX files: page counts, line cutting and classification, and the record check.

#include <gtest/gtest.h>

#include "firmware/HexFile.h"

namespace {

// A data record with byte count 01 at the given address, with a correct checksum.
QByteArray DataRecord(int address)
{
    // The checksum is the two's complement of the low byte of this sum. For address 0x10 the sum
    // is 0x01 + 0x10 + 0xAB = 0xBC, and 0x100 - 0xBC is 0x44, so the record reads ":01001000AB44".
    const int sum = 0x01 + (address >> 8) + (address & 0xFF) + 0x00 + 0xAB;
    // The outer mask matters when the low byte of the sum is 0: address 0x54 sums to 0x100, and
    // without the mask the checksum would print as "100" and not "00".
    return QString::asprintf(":01%04X00AB%02X", address, (0x100 - (sum & 0xFF)) & 0xFF).toLatin1();
}

QByteArray Records(std::initializer_list<QByteArray> lines)
{
    QByteArray data;
    for (const QByteArray& line : lines)
        data += line + "\r\n";
    return data;
}

QList<QByteArray> Texts(const QList<HexLine>& lines)
{
    QList<QByteArray> texts;
    for (const HexLine& line : lines)
        texts << line.text;
    return texts;
}

} // namespace

TEST(HexFile, ErasePagesFromTheLastDataRecordInFileOrder)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        int upper, last, pages;
    };
    const QByteArray end = kHexEndRecord;
    // The page count comes from the start address of the last data record before the end record,
    // as address / 1024 + 1: 1023 gives 1, 1024 gives 2, 0xFFFF gives 64. The record length plays
    // no part, so 16 bytes at 0x3F8 run past 0x400 and still count as 1. With no data record the
    // address stays 0 and the count 1.
    const Case cases[] = {
        {"address 0", Records({DataRecord(0), end}), 0, 0, 1},
        {"address 1023", Records({DataRecord(1023), end}), 0, 1023, 1},
        {"address 1024", Records({DataRecord(1024), end}), 0, 1024, 2},
        {"address 65535", Records({DataRecord(0xFFFF), end}), 0, 0xFFFF, 64},
        {"no data record", Records({end}), 0, 0, 1},
        {"8 bytes before a boundary",
         Records({":10" + QByteArray("03F8") + "00" + QByteArray(32, '0') + "F5", end}), 0, 0x3F8, 1},
        {"upper address does not count", Records({":020000040001F9", DataRecord(0), end}), 1, 0, 1},
        {"file order, not highest", Records({DataRecord(0x2000), DataRecord(0x0400), end}), 0, 0x400, 2},
        {"records after the end", Records({DataRecord(0), end, DataRecord(0x8000)}), 0, 0, 1},
        {"type 02, 03, 05 passed over", Records({DataRecord(0x800), ":0400000500000000F7", end}), 0, 0x800,
         3},
        {"record cut short by the end", QByteArray(":10040"), 0, 0, 1},
        {"non-hex address reads 0", Records({":01zz0000AB00", end}), 0, 0, 1},
        {"empty", QByteArray(), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ErasePages count = CountErasePagesIn(c.data);
        EXPECT_EQ(count.upper, c.upper);
        EXPECT_EQ(count.last, c.last);
        EXPECT_EQ(count.pages, c.pages);
    }
    // Both addresses are padded to four hex digits and the page count to three decimal digits.
    EXPECT_EQ(ErasePageSummary({1, 0xABCD, 43}), QStringLiteral("LastAdrs[0x0001:ABCD] ErasePage:043"));
}

TEST(HexFile, LineCutting)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        QList<QByteArray> lines;
    };
    // An LF where a line would begin is dropped, which is why CR LF ends one line and not two. So
    // "a\r\n\nb" gives a and b, while "a\r\rb" keeps its empty line.
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"empty line between two CRs kept", "a\r\rb", {"a", "", "b"}},
        {"stray LF where a line begins", "\na\r\n\nb", {"a", "b"}},
        {"LF alone ends a line too", "a\nb\n", {"a", "b"}},
        {"no final line end", "a\r\nb", {"a", "b"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts(CutHexLines(c.data)), c.lines);
    }
    const QList<HexLine> lines = CutHexLines("ab\r\ncd\r\n");
    ASSERT_EQ(lines.size(), 2);
    // The offset counts from the start of the whole data and points at the line end, just past the
    // text: the two CRs stand at 2 and 6.
    EXPECT_EQ(lines[0].endOffset, 2);
    EXPECT_EQ(lines[1].endOffset, 6);
}

TEST(HexFile, ClassificationAndAddressTexts)
{
    EXPECT_EQ(ClassifyHexLine(kHexEndRecord), HexLineKind::End);
    EXPECT_EQ(ClassifyHexLine(":020000040001F9"), HexLineKind::Upper);
    EXPECT_EQ(ClassifyHexLine(DataRecord(0x1234)), HexLineKind::Data);
    EXPECT_EQ(ClassifyHexLine(":0400000500000000F7"), HexLineKind::Other);
    EXPECT_EQ(ClassifyHexLine(""), HexLineKind::Other);
    EXPECT_EQ(HexUpperText(":020000040001F9"), QByteArray("0x0001"));
    // Before the first upper-address line the display has nothing before the colon.
    EXPECT_EQ(HexAddressText(QByteArray(), DataRecord(0x1234)), QByteArray(":1234"));
    EXPECT_EQ(HexAddressText("0x0001", DataRecord(0x1234)), QByteArray("0x0001:1234"));

    // The end record itself must still be sent; the cut comes right after it.
    const QList<HexLine> sent =
        LinesToSend(CutHexLines(Records({DataRecord(0), kHexEndRecord, DataRecord(1)})));
    EXPECT_EQ(Texts(sent), (QList<QByteArray>{DataRecord(0), kHexEndRecord}));
}

TEST(HexFile, RecordCheckNamesTheFirstBadLine)
{
    const QByteArray good = DataRecord(0x10);
    const QByteArray end = kHexEndRecord;
    struct Case
    {
        const char* name;
        QByteArray data;
        int line; // 0: good
        const char* problem;
    };
    QByteArray badSum = good;
    // Swapping the last digit for another hex digit keeps the length and the digits valid, so the
    // checksum is the one thing wrong: "AB44" becomes "AB40".
    badSum[badSum.size() - 1] = badSum.back() == '0' ? '1' : '0';
    // Line numbers start at 1, and a missing end record is reported one past the last line: 3
    // after two lines, 1 for an empty file. The byte count case carries a matching checksum (0x02
    // + 0x10 + 0xAB = 0xBD, complement 0x43), so the count alone can fail. Lower-case digits pass
    // in a data record, but the end record must match its exact spelling.
    const Case cases[] = {
        {"good, with an empty line", Records({good, "", end}), 0, ""},
        {"lines after the end are not sent", Records({good, end, "junk"}), 0, ""},
        {"lower-case digits", Records({good.toLower(), end}), 0, ""},
        {"bad checksum", Records({good, badSum, end}), 2, "checksum"},
        {"odd digit count", Records({good + "0", end}), 1, "odd"},
        {"length mismatch", Records({":02001000AB43", end}), 1, "byte count 2"},
        {"non-hex", Records({":01001000AG44", end}), 1, "character 11"},
        {"no colon", Records({"01001000AB44", end}), 1, "\":\""},
        {"unknown type", Records({":00000006FA", end}), 1, "type 06"},
        {"too short", Records({":0000", end}), 1, "too short"},
        {"missing end record", Records({good, good}), 3, "missing"},
        {"end record spelt otherwise", Records({good, ":00000001ff"}), 2, "end record"},
        {"end record with data", Records({good, ":01000001AA54"}), 2, "end record"},
        {"100000 characters", Records({":" + QByteArray(100000, '0'), end}), 1, "100001 characters"},
        {"binary junk", QByteArray("\x01\xff\x80:\x00zz", 8), 1, "\":\""},
        {"empty file", QByteArray(), 1, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HexCheck check = CheckHexRecords(LinesToSend(CutHexLines(c.data)));
        EXPECT_EQ(check.lineNumber, c.line) << qPrintable(check.problem);
        EXPECT_TRUE(check.problem.contains(QLatin1String(c.problem))) << qPrintable(check.problem);
        EXPECT_EQ(check.ok(), c.line == 0);
    }
    EXPECT_EQ(HexCheckMessage({4, QStringLiteral("checksum is wrong")}),
              QStringLiteral("Line 4: checksum is wrong"));
}
