// The table file: exact writer output, byte-exact round trips with Japanese text, and the reader's
// tolerance and stopping rules.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QFile>
#include <QString>

#include "base/Cp932.h"
#include "editor/TableFile.h"

namespace {

using Status = TableParseResult::Status;

QByteArray ReadFixture(const char* name)
{
    QFile file(QStringLiteral(VQX_TEST_DATA "/") + QLatin1String(name));
    // ASSERT_TRUE cannot be used in a function that returns a value. A missing fixture is reported
    // here, and the caller then gets an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

std::unique_ptr<TransmitTableData> NewTable()
{
    // make_unique value-initialises the table, so a new one starts with empty cells and zero
    // numbers. The heap is used because the table is too large to put several of them on the
    // stack.
    return std::make_unique<TransmitTableData>();
}

QString U(const char* utf8)
{
    // Turns the UTF-8 literals of this source into QString, which the writer then encodes as code
    // page 932.
    return QString::fromUtf8(utf8);
}

// The sixteen pairs of an unused entry: a hex digit for the index, then five and six digits. The
// text ends with a comma, so "Twd:," can follow it directly.
const char kEmptyPairs[] = "Twp:0:00000 000000,Twp:1:00000 000000,Twp:2:00000 000000,Twp:3:00000 000000,"
                           "Twp:4:00000 000000,Twp:5:00000 000000,Twp:6:00000 000000,Twp:7:00000 000000,"
                           "Twp:8:00000 000000,Twp:9:00000 000000,Twp:A:00000 000000,Twp:B:00000 000000,"
                           "Twp:C:00000 000000,Twp:D:00000 000000,Twp:E:00000 000000,Twp:F:00000 000000,";

TEST(TableFileTest, EmptyEntryLine)
{
    // There are five commas after the bracket: one ends the number and four end the empty cells
    // Carry, Frames, Comments and Result.
    const QByteArray expected = QByteArray("[005],,,,,Twc:000,Twb:000,Twr:000,") + kEmptyPairs + "Twd:,";
    EXPECT_EQ(FormatTableEntryLine(5, TransmitCells{}, TransmitEntry{}), expected);

    const auto table = NewTable();
    const QByteArray file = FormatTableFile(*table);
    const QList<QByteArray> lines = file.split('\n');
    ASSERT_EQ(lines.size(), 202); // heading, 200 entries, nothing after the last CR LF
    EXPECT_EQ(lines[0], "V-QX7 Table File\r");
    EXPECT_EQ(lines[5], expected + '\r');
    EXPECT_EQ(lines[200], "[200],,,,,Twc:000,Twb:000,Twr:000," + QByteArray(kEmptyPairs) + "Twd:,\r");
    EXPECT_TRUE(lines[201].isEmpty());
}

// The fixture's four filled entries, built in code.
void FillFixtureEntries(TransmitTableData& table)
{
    // The order here is Comments, Result, Carry, Frames, as the members are declared. The file has
    // Carry and Frames first, so this entry is written as [001],A,3,... with the texts after it.
    table.cells[0] = {U("テレビ 電源①"), U("OK"), U("A"), U("3")};
    TransmitEntry& e1 = table.records[0];
    // An odd Twb: five digits are in use, and the writer repeats the last one to make the number
    // of digits even.
    e1.Twc = 38, e1.Twb = 5, e1.Twr = 2;
    e1.TwpFirst[0] = 560, e1.TwpSecond[0] = 1690;
    e1.TwpFirst[1] = 560, e1.TwpSecond[1] = 560;
    e1.TwpFirst[2] = 9000, e1.TwpSecond[2] = 4500;
    // Digits 0 to 4. The reader test relies on the fifth being 4 and the sixth, which is the
    // repeated digit in the file, coming back as 0.
    for (int j = 0; j < 5; ++j)
        e1.Twd[j] = static_cast<uint8_t>(j);

    table.cells[1] = {U("照明ⅰ～ⅲ（居間）"), U("済"), U("B"), U("5")};
    TransmitEntry& e2 = table.records[1];
    e2.Twc = 100, e2.Twb = 4;
    // Adding 1 and 2 keeps the first pair from being zero, because a zero pair ends the pairs for
    // the reader. So all sixteen are in use, up to 1501 and 15002.
    for (int k = 0; k < kTwpPairCount; ++k)
        e2.TwpFirst[k] = k * 100 + 1, e2.TwpSecond[k] = k * 1000 + 2;
    for (int j = 0; j < 4; ++j)
        e2.Twd[j] = static_cast<uint8_t>(10 + j);

    // An entry with an empty Result and no pairs or digits: a filled Carry is enough for it to
    // count as an entry.
    table.cells[2] = {U("髙橋の部屋 ㈱№"), QString(), U("38K"), U("3")};
    table.records[2].Twr = 1;

    table.cells[3] = {U("エアコン「冷房」∵≒"), U("NG"), U("C"), U("10")};
    TransmitEntry& e4 = table.records[3];
    // The largest values that fit the file's fields: three digits for Twc and Twr, and five and
    // six digits for a pair.
    e4.Twc = 999, e4.Twb = 11, e4.Twr = 999;
    e4.TwpFirst[0] = 99999, e4.TwpSecond[0] = 999999;
    // Eleven digits from 15 down to 5, so this entry also ends with a repeated digit.
    for (int j = 0; j < 11; ++j)
        e4.Twd[j] = static_cast<uint8_t>(15 - j);
}

// Compares with a stored file and not with the reader, so an error made the same way by writer and
// reader cannot hide.
TEST(TableFileTest, WriterMatchesJapaneseFixture)
{
    const auto table = NewTable();
    FillFixtureEntries(*table);
    EXPECT_EQ(FormatTableFile(*table), ReadFixture("table_japanese.Csv"));
}

TEST(TableFileTest, FixtureReadsAndWritesBackByteExact)
{
    // The reverse direction: the stored file is read, checked at single values, and written again
    // to the same bytes.
    const QByteArray fixture = ReadFixture("table_japanese.Csv");
    const auto table = NewTable();
    const TableParseResult result = ParseTableFile(fixture, *table, false);
    ASSERT_EQ(result.status, Status::Ok) << result.message.toStdString();
    // Reading stops at the first entry without a Carry text, so the count is the number of filled
    // entries and not the 200 lines.
    EXPECT_EQ(result.entriesRead, 4); // entry 5 has an empty Carry text
    EXPECT_EQ(table->cells[0].Comments, U("テレビ 電源①"));
    EXPECT_EQ(table->cells[1].Comments, U("照明ⅰ～ⅲ（居間）"));
    EXPECT_EQ(table->cells[1].Result, U("済"));
    EXPECT_EQ(table->cells[2].Carry, U("38K"));
    EXPECT_EQ(table->records[0].Twb, 5);
    EXPECT_EQ(table->records[0].Twd[4], 4);
    EXPECT_EQ(table->records[0].Twd[5], 0); // the repeated digit of an odd Twb is not kept
    // The last pair, index 15: 15 * 1000 + 2.
    EXPECT_EQ(table->records[1].TwpSecond[15], 15002);
    EXPECT_EQ(table->records[3].Twc, 999);
    EXPECT_EQ(FormatTableFile(*table), fixture);

    const auto expected = NewTable();
    FillFixtureEntries(*expected);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table->records[i].TwpFirst, expected->records[i].TwpFirst) << i;
        EXPECT_EQ(table->records[i].TwpSecond, expected->records[i].TwpSecond) << i;
        // Compares just the digits in use, as given by Twb; what lies beyond them is checked above
        // for entry 1.
        for (int j = 0; j < expected->records[i].Twb; ++j)
            EXPECT_EQ(table->records[i].Twd[j], expected->records[i].Twd[j]) << i;
    }
}

// Fills all 200 entries with values computed from the index, so a record in the wrong place or a
// field cut short changes the bytes.
TEST(TableFileTest, FullTableRoundTrip)
{
    const auto table = NewTable();
    for (int n = 0; n < kTransmitEntryCount; ++n) {
        const auto i = static_cast<size_t>(n);
        // The Carry text "K0", "K1" and so on is not empty for any entry; an empty one would end
        // the read before entry 200.
        table->cells[i] = {U("①番 ") + QString::number(n), U("結果") + QString::number(n % 7),
                           QStringLiteral("K%1").arg(n), QString::number(n % 12)};
        TransmitEntry& e = table->records[i];
        e.Twc = n % 1000 + 1;
        // Gives counts from 0 to 999, odd and even: entry index 1 has 37 digits and index 27 has
        // 999.
        e.Twb = (n * 37) % 1000; // three digits in the file
        e.Twr = n;
        for (int k = 0; k < kTwpPairCount; ++k)
            e.TwpFirst[k] = (n * 13 + k) % 100000 + 1, e.TwpSecond[k] = (n * 71 + k) % 1000000;
        // Fills the whole array although just the first Twb digits are written. The rest does not
        // come back, so Twd is compared through the bytes and not array by array.
        for (int j = 0; j < kTwdCapacity; ++j)
            e.Twd[j] = static_cast<uint8_t>((n + j * 7) % 16);
    }
    const QByteArray file = FormatTableFile(*table);
    const auto back = NewTable();
    const TableParseResult result = ParseTableFile(file, *back, false);
    ASSERT_EQ(result.status, Status::Ok) << result.message.toStdString();
    EXPECT_EQ(result.entriesRead, 200);
    EXPECT_EQ(FormatTableFile(*back), file);
    for (size_t i = 0; i < kTransmitEntryCount; ++i) {
        EXPECT_EQ(back->records[i].Twb, table->records[i].Twb);
        EXPECT_EQ(back->records[i].TwpSecond, table->records[i].TwpSecond);
        EXPECT_EQ(back->cells[i].Comments, table->cells[i].Comments);
    }
}

TEST(TableFileTest, WriterTrimsCells)
{
    // Spaces, tabs, control characters and line ends are taken off both ends. In Comments the last
    // space goes and the ideographic space before it stays.
    TransmitCells cells{U(" \tテレビ　 "), U("\x01OK\r\n"), U(" A "), U(" 3")};
    const QByteArray line = FormatTableEntryLine(1, cells, TransmitEntry{});
    // The ideographic space is text, not a blank.
    EXPECT_TRUE(line.startsWith("[001],A,3," + ToCp932(U("テレビ　")) + ",OK,Twc:000,")) << line.constData();
}

// ---- Reader tolerance: small files and what they leave in the table ----

using Check = std::function<void(const TransmitTableData&)>;

// One input file with the result expected from ParseTableFile. The test puts marks into entry 10
// before the read, and check looks for them to tell a cleared table from an untouched one.
struct ReaderCase
{
    const char* name;
    QByteArray file;
    Status status;
    int entriesRead;
    // Runs after failed reads too, since what those leave in the table is part of the rule.
    Check check;
    // Part of the message to look for; null means that the message is not checked.
    const char* messagePart = nullptr;
};

const QByteArray kHead = "V-QX7 Table File\r\n";

// The pieces of one entry line without its line end. The default is a single zero pair and no
// digits, which the reader takes as an entry without pairs.
QByteArray Line(const char* start, const char* pairs = "Twp:0:00000 000000,", const char* twd = "Twd:,")
{
    // The first operand has to be a QByteArray, as two C strings cannot be added. The text of each
    // argument ends at its first zero byte.
    return QByteArray(start) + pairs + twd;
}

std::vector<ReaderCase> ReaderCases()
{
    std::vector<ReaderCase> cases;
    // The number has two digits and there are just three cells before Twc. The missing cell is
    // taken to be Result, not Comments.
    cases.push_back({"TwoDigitNumberHasNoResult",
                     kHead + "[01],A,3,Text,Twc:038,Twb:002,Twr:001,Twp:0:00560 001690,Twp:1:00000 000000,"
                             "Twd:AB,\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[0].Carry, QStringLiteral("A"));
                         EXPECT_EQ(t.cells[0].Frames, QStringLiteral("3"));
                         EXPECT_EQ(t.cells[0].Comments, QStringLiteral("Text"));
                         EXPECT_TRUE(t.cells[0].Result.isEmpty());
                         EXPECT_EQ(t.records[0].Twc, 38);
                         EXPECT_EQ(t.records[0].Twb, 2);
                         EXPECT_EQ(t.records[0].Twr, 1);
                         EXPECT_EQ(t.records[0].TwpFirst[0], 560);
                         EXPECT_EQ(t.records[0].TwpSecond[0], 1690);
                         EXPECT_EQ(t.records[0].Twd[0], 10);
                         EXPECT_EQ(t.records[0].Twd[1], 11);
                     }});
    // The number may also have four digits; the cells start after the bracket and its comma, not
    // at a fixed column.
    cases.push_back({"FourDigitNumber", kHead + Line("[0001],A,3,C,R,Twc:007,Twb:000,Twr:000,") + "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[0].Carry, QStringLiteral("A"));
                         EXPECT_EQ(t.cells[0].Result, QStringLiteral("R"));
                         EXPECT_EQ(t.records[0].Twc, 7);
                     }});
    // A comma may stand between the two numbers of a pair. It must not be taken for the end of the
    // pair, or 1690 would be lost.
    cases.push_back({"CommaSeparatorInTwp",
                     kHead +
                         Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,",
                              "Twp:0:00560,001690,Twp:1:00100,000200,Twp:2:00000,000000,") +
                         "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[0].TwpFirst[0], 560);
                         EXPECT_EQ(t.records[0].TwpSecond[0], 1690);
                         EXPECT_EQ(t.records[0].TwpFirst[1], 100);
                         EXPECT_EQ(t.records[0].TwpSecond[1], 200);
                     }});
    // Lower case digits are accepted, and EncodeTwd gives them back in upper case.
    cases.push_back(
        {"LowerCaseTwdDigits",
         kHead + Line("[001],A,3,C,R,Twc:001,Twb:004,Twr:000,", "Twp:0:00000 000000,", "Twd:abcd,") + "\r\n",
         Status::Ok, 1, [](const TransmitTableData& t) { EXPECT_EQ(EncodeTwd(t.records[0]), "ABCD"); }});
    // Pair 3 is zero and ends the pairs, so the values 5 and 6 that follow are left out and the
    // rest of the arrays stays zero.
    cases.push_back({"ZeroPairEndsThePairs",
                     kHead +
                         Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,",
                              "Twp:0:00001 000001,Twp:1:00002 000002,Twp:2:00003 000003,"
                              "Twp:3:00000 000000,Twp:4:00005 000005,Twp:5:00006 000006,") +
                         "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[0].TwpFirst[2], 3);
                         for (int k = 3; k < kTwpPairCount; ++k) {
                             EXPECT_EQ(t.records[0].TwpFirst[k], 0) << k;
                             EXPECT_EQ(t.records[0].TwpSecond[k], 0) << k;
                         }
                     }});
    // A comma cannot be escaped in a cell. The text after Frames falls into three pieces: the
    // first is Comments, the second Result, and "Real result" is dropped, while the numbers after
    // it still read correctly.
    cases.push_back({"CommaInsideComments",
                     kHead +
                         Line("[001],A,3,Hello,World,Real result,Twc:038,Twb:002,Twr:001,",
                              "Twp:0:00560 001690,Twp:1:00000 000000,", "Twd:12,") +
                         "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[0].Comments, QStringLiteral("Hello"));
                         EXPECT_EQ(t.cells[0].Result, QStringLiteral("World"));
                         EXPECT_EQ(t.records[0].Twc, 38);
                         EXPECT_EQ(t.records[0].Twb, 2);
                         EXPECT_EQ(t.records[0].Twr, 1);
                         EXPECT_EQ(t.records[0].TwpSecond[0], 1690);
                         EXPECT_EQ(t.records[0].Twd[1], 2);
                     }});
    // The heading has to match at the start of the line; what comes after it is ignored.
    cases.push_back(
        {"HeadingWithTrailingText",
         "V-QX7 Table File, saved 2024\r\n" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n",
         Status::Ok, 1, [](const TransmitTableData& t) { EXPECT_EQ(t.records[0].Twc, 1); }});
    // A blank before the heading makes it another kind of file. The mark in entry 10 is still
    // there, so the table was not cleared.
    cases.push_back({"HeadingWithLeadingBlank",
                     " V-QX7 Table File\r\n" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n",
                     Status::NotTableFile, 0, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[9].Carry, QStringLiteral("keep"));
                     }});
    cases.push_back({"EmptyFile", QByteArray(), Status::NotTableFile, 0,
                     [](const TransmitTableData& t) { EXPECT_EQ(t.records[9].Twc, 77); }});
    cases.push_back({"OnlyLineEnds", "\r\n\r\n", Status::NotTableFile, 0,
                     [](const TransmitTableData& t) { EXPECT_EQ(t.records[9].Twc, 77); }});
    // Once the heading is accepted the read counts as good, even with no entries, and the old
    // contents are gone.
    cases.push_back(
        {"HeadingOnlyClearsTable", "V-QX7 Table File", Status::Ok, 0, [](const TransmitTableData& t) {
             EXPECT_TRUE(t.cells[9].Carry.isEmpty());
             EXPECT_EQ(t.records[9].Twc, 0);
         }});
    cases.push_back({"LfOnlyLineEnds",
                     "V-QX7 Table File\n" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\n" +
                         Line("[002],B,3,C,R,Twc:002,Twb:000,Twr:000,") + "\n",
                     Status::Ok, 2, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[1].Twc, 2);
                         EXPECT_EQ(t.cells[1].Carry, QStringLiteral("B"));
                     }});
    // A lone CR ends a line just as LF and CR LF do.
    cases.push_back({"CrOnlyLineEnds",
                     "V-QX7 Table File\r" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r" +
                         Line("[002],B,3,C,R,Twc:002,Twb:000,Twr:000,") + "\r",
                     Status::Ok, 2, [](const TransmitTableData& t) { EXPECT_EQ(t.records[1].Twc, 2); }});
    // The last digits must not depend on a comma after them: "Twd:9F" at the end of the file gives
    // 9 and 15.
    cases.push_back({"LastLineWithoutLineEndOrComma",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" +
                         "[002],B,3,C,R,Twc:002,Twb:002,Twr:000,Twp:0:00000 000000,Twd:9F",
                     Status::Ok, 2, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[1].Twc, 2);
                         EXPECT_EQ(t.records[1].Twd[0], 9);
                         EXPECT_EQ(t.records[1].Twd[1], 15);
                     }});
    // Entry 4 has numbers but no Carry, so nothing of it is kept. Entry 5 is filled and still not
    // read, because the stop is final and not a skipped line.
    cases.push_back({"EmptyCarryStops",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" +
                         Line("[002],B,3,C,R,Twc:002,Twb:000,Twr:000,") + "\r\n" +
                         Line("[003],C,3,C,R,Twc:003,Twb:000,Twr:000,") + "\r\n" +
                         Line("[004],,3,C,R,Twc:004,Twb:000,Twr:000,") + "\r\n" +
                         Line("[005],E,3,C,R,Twc:005,Twb:000,Twr:000,") + "\r\n",
                     Status::Ok, 3, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[2].Twc, 3);
                         EXPECT_EQ(t.records[3].Twc, 0);
                         EXPECT_TRUE(t.cells[3].Comments.isEmpty());
                         EXPECT_EQ(t.records[4].Twc, 0);
                         EXPECT_TRUE(t.cells[9].Carry.isEmpty()); // cleared after the heading
                     }});
    // A line that ends right after its number is treated as the end of the table and not as an
    // error.
    cases.push_back({"ShortLineStops", kHead + "[001]\r\n", Status::Ok, 0,
                     [](const TransmitTableData& t) { EXPECT_TRUE(t.cells[0].Carry.isEmpty()); }});
    // A line has to begin with the bracket; the blank before [002] ends the table there, and the
    // good line after it is not read.
    cases.push_back({"LineWithoutBracketStops",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" + " [002],B,3,C,R,\r\n" +
                         Line("[003],C,3,C,R,Twc:003,Twb:000,Twr:000,") + "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_TRUE(t.cells[1].Carry.isEmpty());
                         EXPECT_EQ(t.records[2].Twc, 0);
                     }});
    // These three numbers have to be valid as a whole: "1a2" gives 0 and not 1, and "0x1" is not
    // taken as hexadecimal. Unlike a bad Twp value, this does not fail the file.
    cases.push_back({"NonNumericTwcTwbTwrReadAsZero",
                     kHead + Line("[001],A,3,C,R,Twc:0x1,Twb:,Twr:1a2,") + "\r\n", Status::Ok, 1,
                     [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[0].Twc, 0);
                         EXPECT_EQ(t.records[0].Twb, 0);
                         EXPECT_EQ(t.records[0].Twr, 0);
                     }});
    cases.push_back({"BadTwpValueStopsWithLineNumber",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" +
                         Line("[002],B,3,C,R,Twc:002,Twb:000,Twr:000,", "Twp:0:00a60 001690,") + "\r\n" +
                         Line("[003],C,3,C,R,Twc:003,Twb:000,Twr:000,") + "\r\n",
                     Status::BadValue, 0,
                     [](const TransmitTableData& t) {
                         // A failed read takes nothing from the file: not even the good lines.
                         EXPECT_EQ(t.records[0].Twc, 0);
                         EXPECT_TRUE(t.cells[0].Carry.isEmpty());
                         EXPECT_TRUE(t.cells[1].Carry.isEmpty());
                         EXPECT_EQ(t.cells[9].Carry, QStringLiteral("keep"));
                         EXPECT_EQ(t.records[9].Twc, 77);
                     },
                     "Line 3: \"Twp\" value \"00a60\" is not a number"});
    cases.push_back({"TruncatedTwpIsBad", kHead + "[001],A,3,C,R,Twc:001,Twb:000,Twr:000,Twp:0:00560\r\n",
                     Status::BadValue, 0,
                     [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[0].Twc, 0);
                         EXPECT_EQ(t.records[9].Twc, 77);
                     },
                     "Line 2:"});
    // Twb is 4, so the G in third place is among the digits in use. The good digits before it are
    // not kept either.
    cases.push_back(
        {"BadTwdCharacterStops",
         kHead + Line("[001],A,3,C,R,Twc:001,Twb:004,Twr:000,", "Twp:0:00000 000000,", "Twd:12G4,") + "\r\n",
         Status::BadValue, 0,
         [](const TransmitTableData& t) {
             EXPECT_EQ(t.records[0].Twb, 0);
             EXPECT_EQ(t.records[0].Twd[0], 0);
             EXPECT_EQ(t.cells[9].Carry, QStringLiteral("keep"));
         },
         "Line 2: \"Twd\" character \"G\""});
    {
        // Twb is 999, which uses indexes 0 to 998. The marks are set around that border and past
        // the array's capacity, to tell which digits are kept, which are just checked and which
        // are ignored.
        QByteArray digits(5000, '7');
        digits[4500] = 'Z'; // beyond the 4096 looked at: ignored
        digits[998] = 'E';  // the last digit in use
        digits[999] = 'D';  // beyond Twb: checked, not kept
        // The joined digits live until the end of this statement, and Line copies them before
        // that, so handing over constData is fine here.
        cases.push_back({"OverlongTwdKeepsTheDigitsInUse",
                         kHead +
                             Line("[001],A,3,C,R,Twc:001,Twb:999,Twr:000,", "Twp:0:00000 000000,",
                                  ("Twd:" + digits + ",").constData()) +
                             "\r\n",
                         Status::Ok, 1, [](const TransmitTableData& t) {
                             EXPECT_EQ(t.records[0].Twd[0], 7);
                             EXPECT_EQ(t.records[0].Twd[998], 14);
                             EXPECT_EQ(t.records[0].Twd[999], 0);
                             // The last place of the array: the 7 at this position in the file is
                             // beyond Twb and must not be stored.
                             EXPECT_EQ(t.records[0].Twd[4095], 0);
                         }});
    }
    // Carry is trimmed before the test for an empty one, so spaces and a tab end the table too.
    // Otherwise the entry would be written with an empty Carry and be lost on the next read.
    cases.push_back({"BlankCarryStopsLikeAnEmptyOne",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" +
                         Line("[002], \t ,3,C,R,Twc:002,Twb:000,Twr:000,") + "\r\n" +
                         Line("[003],C,3,C,R,Twc:003,Twb:000,Twr:000,") + "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_TRUE(t.cells[1].Carry.isEmpty());
                         EXPECT_EQ(t.records[1].Twc, 0);
                         EXPECT_EQ(t.records[2].Twc, 0);
                     }});
    // The four cells hold text that looks like the pieces after them. The reader must settle on
    // the later Twc:007, Twb:002 and Twr:003, not on the first match, and keep the cell texts as
    // they are apart from trimming.
    cases.push_back({"MarksInCellsDoNotHideThePieces",
                     kHead +
                         Line("[001],xTwc:5 ,Twb:9,Twp:1,Twd:F,Twc:007,Twb:002,Twr:003,",
                              "Twp:0:00010 000020,Twp:1:00000 000000,", "Twd:AB,") +
                         "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[0].Carry, QStringLiteral("xTwc:5"));
                         EXPECT_EQ(t.cells[0].Comments, QStringLiteral("Twp:1"));
                         EXPECT_EQ(t.records[0].Twc, 7);
                         EXPECT_EQ(t.records[0].Twb, 2);
                         EXPECT_EQ(t.records[0].Twr, 3);
                         EXPECT_EQ(t.records[0].TwpFirst[0], 10);
                         EXPECT_EQ(t.records[0].Twd[1], 11);
                     }});
    {
        // Each line says [001], yet entry 200 is filled: the place of an entry comes from the
        // order of the lines and not from its number. The five lines too many are ignored without
        // an error.
        QByteArray many = kHead;
        for (int n = 1; n <= 205; ++n)
            many += Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n";
        cases.push_back({"MoreThan200Lines", many, Status::Ok, 200,
                         [](const TransmitTableData& t) { EXPECT_EQ(t.records[199].Twc, 1); }});
    }
    return cases;
}

TEST(TableFileTest, ReaderTolerance)
{
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        const auto table = NewTable();
        // The marks in entry 10. After a good read of a short file they must be gone, and after a
        // failed read they must still be there.
        table->cells[9].Carry = QStringLiteral("keep");
        table->records[9].Twc = 77;
        const TableParseResult result = ParseTableFile(c.file, *table, false);
        // EXPECT and not ASSERT, so that one failing case does not keep the later ones from
        // running.
        EXPECT_EQ(result.status, c.status) << result.message.toStdString();
        EXPECT_EQ(result.entriesRead, c.entriesRead);
        if (c.messagePart) {
            EXPECT_TRUE(result.message.contains(QLatin1String(c.messagePart)))
                << result.message.toStdString();
        }
        c.check(*table);
    }
}

TEST(TableFileTest, NotTableFileMessage)
{
    const auto table = NewTable();
    // The start of a layout file, as a user could pick by mistake, and the message shown for it.
    const TableParseResult result = ParseTableFile("VQX Layout File : REM_T27\r\n", *table, false);
    EXPECT_EQ(result.status, Status::NotTableFile);
    EXPECT_EQ(result.message, U("V-QX7のテーブルファイルでは有りません。"));
}

TEST(TableFileTest, ServiceLogListsValuesRead)
{
    const QByteArray file = kHead + "[001],A,3,C,R,Twc:038,Twb:003,Twr:001,Twp:0:00560 001690,"
                                    "Twp:1:00100 000200,Twp:2:00000 000000,Twp:3:00001 000001,Twd:1233,\r\n";
    const auto table = NewTable();
    const TableParseResult withLog = ParseTableFile(file, *table, true);
    // The log holds the values as understood and not as written: numbers are padded with blanks to
    // three places, a pair has a comma between its numbers, and nothing is listed from the zero
    // pair on, although pair 3 holds ones.
    EXPECT_EQ(withLog.serviceLog, (QStringList{"Twc: 38", "Twb:  3", "Twr:  1", "Twp:0:00560,001690",
                                               "Twp:1:00100,000200", "Twd:1233"}));
    EXPECT_TRUE(ParseTableFile(file, *table, false).serviceLog.isEmpty());
}

// Returns a result with a text, so the calling check can show the first difference. It compares
// members and not written bytes, which also finds differences that the writer would hide.
testing::AssertionResult SameTables(const TransmitTableData& a, const TransmitTableData& b)
{
    for (size_t i = 0; i < kTransmitEntryCount; ++i) {
        const TransmitCells& ca = a.cells[i];
        const TransmitCells& cb = b.cells[i];
        if (ca.Comments != cb.Comments || ca.Result != cb.Result || ca.Carry != cb.Carry ||
            ca.Frames != cb.Frames)
            return testing::AssertionFailure()
                   << "cells of entry " << i + 1 << " differ: \""
                   << qPrintable(ca.Carry + "|" + ca.Frames + "|" + ca.Comments + "|" + ca.Result)
                   << "\" vs \""
                   << qPrintable(cb.Carry + "|" + cb.Frames + "|" + cb.Comments + "|" + cb.Result) << "\"";
        const TransmitEntry& ra = a.records[i];
        const TransmitEntry& rb = b.records[i];
        // Compares the whole Twd arrays, including places beyond Twb. That works because the
        // reader leaves those at zero.
        if (ra.Twc != rb.Twc || ra.Twb != rb.Twb || ra.Twr != rb.Twr || ra.TwpFirst != rb.TwpFirst ||
            ra.TwpSecond != rb.TwpSecond || ra.Twd != rb.Twd)
            return testing::AssertionFailure() << "record of entry " << i + 1 << " differs";
    }
    return testing::AssertionSuccess();
}

// Read, write what was read, read that: the second read must give what the first gave, and writing
// it again the same bytes.
testing::AssertionResult RoundTripsStably(const TransmitTableData& first)
{
    // The first table may come from an untidy file. Writing it gives the tidy form, and from there
    // on nothing may change.
    const QByteArray written = FormatTableFile(first);
    const auto second = NewTable();
    const TableParseResult result = ParseTableFile(written, *second, false);
    if (result.status != Status::Ok)
        return testing::AssertionFailure()
               << "the written file does not read: " << qPrintable(result.message);
    const testing::AssertionResult same = SameTables(first, *second);
    if (!same)
        return same;
    // Equal tables should give equal bytes; this would catch output that depends on something
    // SameTables does not compare.
    if (FormatTableFile(*second) != written)
        return testing::AssertionFailure() << "writing the second read gives other bytes";
    return testing::AssertionSuccess();
}

// An input file that must read without error, with the number of entries expected from it and a
// check of its own after the round trip.
struct RoundTripCase
{
    const char* name;
    QByteArray file;
    int entriesRead;
    // Also gets the bytes written from the first read, for the rules that show in the file and not
    // in the table.
    std::function<void(const TransmitTableData&, const QByteArray& written)> check;
};

TEST(TableFileTest, ReadWriteReadGivesTheFirstRead)
{
    // 4 MiB of one letter, for cells far beyond the length the reader keeps.
    const QByteArray huge(qsizetype{4} * 1024 * 1024, 'x');
    // Files that are accepted but not in the form the writer uses: each loses or changes something
    // on the first read, and the second read must not change it again.
    const RoundTripCase cases[] = {
        {"BlankCarryEndsTheTableAtOnce",
         kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" +
             Line("[002],  ,3,C,R,Twc:002,Twb:000,Twr:000,") + "\r\n" +
             Line("[003],C,3,C,R,Twc:003,Twb:000,Twr:000,") + "\r\n",
         1, [](const TransmitTableData& t, const QByteArray&) { EXPECT_EQ(t.records[2].Twc, 0); }},
        {"BytesThatAreNotCp932ComeBackUnchanged",
         kHead + Line("[001],A,3,X\x85\x40\xFFY,Z\x82,Twc:001,Twb:000,Twr:000,") + "\r\n", 1,
         [](const TransmitTableData& t, const QByteArray& written) {
             // The five bytes X, 85, 40, FF and Y give five characters, one for each byte, so that
             // none is lost when writing. The lone 82 at the end of Result must not swallow the
             // comma after it.
             EXPECT_EQ(t.cells[0].Comments.size(), 5);
             EXPECT_TRUE(written.contains("\r\n[001],A,3,X\x85\x40\xFFY,Z\x82,Twc:001,"))
                 << written.left(80).constData();
         }},
        {"CellsAreTrimmedOnReading",
         kHead + Line("[001], A\t,\x01 3 ,  \x81\x40 ,R  ,Twc:001,Twb:000,Twr:000,") + "\r\n", 1,
         [](const TransmitTableData& t, const QByteArray&) {
             // Carry loses a space before and a tab after it; Frames loses a control character and
             // spaces.
             EXPECT_EQ(t.cells[0].Carry, QStringLiteral("A"));
             EXPECT_EQ(t.cells[0].Frames, QStringLiteral("3"));
             EXPECT_EQ(t.cells[0].Comments, U("\u3000")); // the ideographic space is text
             EXPECT_EQ(t.cells[0].Result, QStringLiteral("R"));
         }},
        {"TwdDigitsBeyondTwbAreNotKept",
         kHead + Line("[001],A,3,C,R,Twc:001,Twb:002,Twr:000,", "Twp:0:00000 000000,", "Twd:abcd,") + "\r\n" +
             Line("[002],B,3,C,R,Twc:001,Twb:003,Twr:000,", "Twp:0:00000 000000,", "Twd:1239,") + "\r\n" +
             Line("[003],C,3,C,R,Twc:001,Twb:-05,Twr:000,", "Twp:0:00000 000000,", "Twd:12,") + "\r\n",
         3,
         [](const TransmitTableData& t, const QByteArray& written) {
             // With Twb 2, "abcd" keeps A and B and the third place stays 0. With Twb 3 the fourth
             // digit 9 is dropped, and the writer repeats the 3 in its place. A negative Twb keeps
             // no digits, and the number is written back as it was.
             EXPECT_EQ(t.records[0].Twd[1], 11);
             EXPECT_EQ(t.records[0].Twd[2], 0);
             EXPECT_EQ(t.records[1].Twd[3], 0);
             EXPECT_EQ(t.records[2].Twd[0], 0);
             EXPECT_TRUE(written.contains("Twd:AB,\r\n[002]"));
             EXPECT_TRUE(written.contains("Twd:1233,\r\n[003]"));
             EXPECT_TRUE(written.contains("Twb:-05,"));
         }},
        {"SignedAndBlankNumbers",
         kHead +
             Line("[01],A,3,C,Twc:-05,Twb: 3 ,Twr:+12,", "Twp:0:-0012 -00034,Twp:1: 0000 00000 ,",
                  "Twd:123,") +
             "\r\n",
         1,
         [](const TransmitTableData& t, const QByteArray&) {
             // A sign and blanks around a number are accepted in these fields, unlike other
             // characters. The second pair is zero once its blanks are ignored, so it ends the
             // pairs.
             EXPECT_EQ(t.records[0].Twc, -5);
             EXPECT_EQ(t.records[0].Twb, 3);
             EXPECT_EQ(t.records[0].Twr, 12);
             EXPECT_EQ(t.records[0].TwpFirst[0], -12);
             EXPECT_EQ(t.records[0].TwpSecond[0], -34);
         }},
        {"BadPairCutByTheCarryStartIsLeftOut",
         kHead +
             Line("[001]\x85\x40"
                  "A,3,C,R,Twc:001,Twb:000,Twr:000,") +
             "\r\n",
         1,
         [](const TransmitTableData& t, const QByteArray&) {
             // The bytes 85 and 40 stand between the bracket and the A, where the comma would be.
             // Neither becomes part of Carry.
             EXPECT_EQ(t.cells[0].Carry, QStringLiteral("A"));
         }},
        {"HugeCellsAreCut",
         kHead +
             Line(("[001],A," + huge + ",C" + QByteArray(300, ' ') + huge + ",R,Twc:001,Twb:000,Twr:000,")
                      .constData()) +
             "\r\n",
         1,
         [](const TransmitTableData& t, const QByteArray& written) {
             // The cut comes before the trim. Comments is C, 300 blanks and then the long text,
             // and the cut falls among the blanks, so trimming leaves just the C.
             EXPECT_EQ(t.cells[0].Frames, QString(kMaxTableCellLength, QLatin1Char('x')));
             EXPECT_EQ(t.cells[0].Comments, QStringLiteral("C")); // cut at a blank, then trimmed
             // An empty entry takes 345 bytes, about 69,000 for 200 of them, so the limit leaves
             // room for the cut cells but not for a cell of 4 MiB.
             EXPECT_LT(written.size(), 200 * 1024);
         }},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = NewTable();
        const TableParseResult result = ParseTableFile(c.file, *first, false);
        // Stops the whole test, because the round trip and the checks below make no sense on a
        // table that was not read.
        ASSERT_EQ(result.status, Status::Ok) << result.message.toStdString();
        EXPECT_EQ(result.entriesRead, c.entriesRead);
        EXPECT_TRUE(RoundTripsStably(*first));
        c.check(*first, FormatTableFile(*first));
    }
}

TEST(TableFileTest, FailedReadLeavesTheTableAsItWas)
{
    const QByteArray good = ReadFixture("table_japanese.Csv");
    const auto table = NewTable();
    // Fills the table with real contents first, so that a reader which clears or overwrites before
    // it has checked the file would be caught.
    ASSERT_EQ(ParseTableFile(good, *table, false).status, Status::Ok);
    // A foreign file whose entry 4 has a bad Twp value: entries 1 to 3 and half of 4 would read.
    QByteArray bad = kHead;
    // arg replaces both %1 marks with the same padded number, so the first line begins with
    // [001],F001. None of these texts may be found in the table afterwards.
    for (int n = 1; n <= 3; ++n)
        bad += Line(QStringLiteral("[%1],F%1,3,foreign,R,Twc:009,Twb:000,Twr:000,")
                        .arg(n, 3, 10, QLatin1Char('0'))
                        .toLatin1()) +
               "\r\n";
    // The Carry and the three numbers before the bad pair are good, so the error comes when part
    // of the entry has already been understood.
    bad += Line("[004],F4,3,foreign,R,Twc:009,Twb:000,Twr:000,", "Twp:0:00a11 000001,") + "\r\n";
    const TableParseResult result = ParseTableFile(bad, *table, true);
    EXPECT_EQ(result.status, Status::BadValue);
    EXPECT_EQ(result.message, QStringLiteral("Line 5: \"Twp\" value \"00a11\" is not a number"));
    // The table must still write the bytes of the first file, which covers all its cells and
    // numbers at once.
    EXPECT_EQ(FormatTableFile(*table), good);
}

TEST(TableFileTest, GarbageReadsStablyOrChangesNothing)
{
    // Entry-like lines built from random pieces and bytes. Whatever reads must write and read back
    // the same; whatever does not read must leave the table alone.
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so each run tries the same files and a
    // failure can be repeated. The low bits of such a generator repeat quickly, so the upper
    // sixteen are used.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    // Marks, separators, line ends and single bytes that begin or break two-byte characters. Put
    // together at random, they come close to real lines far more often than random bytes alone
    // would.
    const char* const pieces[] = {
        "[", "]", ",", " ", "\t",   "Twc:", "Twb:", "Twr:", "Twp:",          "Twd:", "\r",     "\n",   "0",
        "9", "-", "A", "f", "\x82", "\xA0", "\x81", "\xFF", "00000 000000,", "001,", "[001],", "[01],"};
    const auto table = NewTable();
    FillFixtureEntries(*table);
    // The written form of the filled table, against which a table after a failed read is compared.
    const QByteArray before = FormatTableFile(*table);
    int readWithEntries = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray file = kHead;
        const int lines = static_cast<int>(next() % 6) + 1;
        for (int l = 0; l < lines; ++l) {
            // Starts with a filled Carry, so that many files get past the first entry in spite of
            // what follows.
            file += "[001],A";
            const int length = static_cast<int>(next() % 60);
            // About one part in four is a random byte, and the others come from the list above.
            for (int i = 0; i < length; ++i)
                file += (next() % 4 == 0) ? QByteArray(1, char(next()))
                                          : QByteArray(pieces[next() % std::size(pieces)]);
            file += "\r\n";
        }
        // Starts as a copy of the filled table, so both outcomes can be checked: a good read must
        // replace it and a failed one must leave it alone.
        const auto read = NewTable();
        *read = *table;
        const TableParseResult result = ParseTableFile(file, *read, true);
        // The file is shown in hex because it holds control characters and broken text; with this
        // output a failing round can be turned into a case of its own.
        SCOPED_TRACE(file.toHex().constData());
        // The heading is intact in each file, so this result would mean that the lines after it
        // had an influence on its check.
        ASSERT_NE(result.status, Status::NotTableFile);
        if (result.status == Status::BadValue) {
            ASSERT_TRUE(result.message.startsWith(QStringLiteral("Line "))) << qPrintable(result.message);
            ASSERT_EQ(FormatTableFile(*read), before);
            continue;
        }
        ASSERT_LE(result.entriesRead, kTransmitEntryCount);
        // Random text must not produce log lines of unlimited length.
        for (const QString& line : result.serviceLog)
            ASSERT_LE(line.size(), kMaxServiceLogLineLength);
        // The filled Carry cells are exactly the first entriesRead ones: no gap before the end,
        // and nothing left over from the earlier contents after it.
        for (size_t n = 0; n < kTransmitEntryCount; ++n)
            ASSERT_EQ(read->cells[n].Carry.isEmpty(), n >= size_t(result.entriesRead)) << "entry " << n + 1;
        ASSERT_TRUE(RoundTripsStably(*read));
        // Counts the rounds that gave at least one entry. A file that reads as an empty table
        // passes the round trip without testing much.
        if (result.entriesRead > 0)
            ++readWithEntries;
    }
    // The pieces must give files that read, or the round trip above was hardly tried.
    EXPECT_GT(readWithEntries, 100);
}

} // namespace
