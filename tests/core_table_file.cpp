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
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

std::unique_ptr<TransmitTableData> NewTable()
{
    return std::make_unique<TransmitTableData>();
}

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const char kEmptyPairs[] = "Twp:0:00000 000000,Twp:1:00000 000000,Twp:2:00000 000000,Twp:3:00000 000000,"
                           "Twp:4:00000 000000,Twp:5:00000 000000,Twp:6:00000 000000,Twp:7:00000 000000,"
                           "Twp:8:00000 000000,Twp:9:00000 000000,Twp:A:00000 000000,Twp:B:00000 000000,"
                           "Twp:C:00000 000000,Twp:D:00000 000000,Twp:E:00000 000000,Twp:F:00000 000000,";

TEST(TableFileTest, EmptyEntryLine)
{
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
    table.cells[0] = {U("テレビ 電源①"), U("OK"), U("A"), U("3")};
    TransmitEntry& e1 = table.records[0];
    e1.Twc = 38, e1.Twb = 5, e1.Twr = 2;
    e1.TwpFirst[0] = 560, e1.TwpSecond[0] = 1690;
    e1.TwpFirst[1] = 560, e1.TwpSecond[1] = 560;
    e1.TwpFirst[2] = 9000, e1.TwpSecond[2] = 4500;
    for (int j = 0; j < 5; ++j)
        e1.Twd[j] = static_cast<uint8_t>(j);

    table.cells[1] = {U("照明ⅰ～ⅲ（居間）"), U("済"), U("B"), U("5")};
    TransmitEntry& e2 = table.records[1];
    e2.Twc = 100, e2.Twb = 4;
    for (int k = 0; k < kTwpPairCount; ++k)
        e2.TwpFirst[k] = k * 100 + 1, e2.TwpSecond[k] = k * 1000 + 2;
    for (int j = 0; j < 4; ++j)
        e2.Twd[j] = static_cast<uint8_t>(10 + j);

    table.cells[2] = {U("髙橋の部屋 ㈱№"), QString(), U("38K"), U("3")};
    table.records[2].Twr = 1;

    table.cells[3] = {U("エアコン「冷房」∵≒"), U("NG"), U("C"), U("10")};
    TransmitEntry& e4 = table.records[3];
    e4.Twc = 999, e4.Twb = 11, e4.Twr = 999;
    e4.TwpFirst[0] = 99999, e4.TwpSecond[0] = 999999;
    for (int j = 0; j < 11; ++j)
        e4.Twd[j] = static_cast<uint8_t>(15 - j);
}

TEST(TableFileTest, WriterMatchesJapaneseFixture)
{
    const auto table = NewTable();
    FillFixtureEntries(*table);
    EXPECT_EQ(FormatTableFile(*table), ReadFixture("table_japanese.Csv"));
}

TEST(TableFileTest, FixtureReadsAndWritesBackByteExact)
{
    const QByteArray fixture = ReadFixture("table_japanese.Csv");
    const auto table = NewTable();
    const TableParseResult result = ParseTableFile(fixture, *table, false);
    ASSERT_EQ(result.status, Status::Ok) << result.message.toStdString();
    EXPECT_EQ(result.entriesRead, 4); // entry 5 has an empty Carry text
    EXPECT_EQ(table->cells[0].Comments, U("テレビ 電源①"));
    EXPECT_EQ(table->cells[1].Comments, U("照明ⅰ～ⅲ（居間）"));
    EXPECT_EQ(table->cells[1].Result, U("済"));
    EXPECT_EQ(table->cells[2].Carry, U("38K"));
    EXPECT_EQ(table->records[0].Twb, 5);
    EXPECT_EQ(table->records[0].Twd[5], 4); // the repeated digit of an odd Twb, unused
    EXPECT_EQ(table->records[1].TwpSecond[15], 15002);
    EXPECT_EQ(table->records[3].Twc, 999);
    EXPECT_EQ(FormatTableFile(*table), fixture);

    const auto expected = NewTable();
    FillFixtureEntries(*expected);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table->records[i].TwpFirst, expected->records[i].TwpFirst) << i;
        EXPECT_EQ(table->records[i].TwpSecond, expected->records[i].TwpSecond) << i;
        for (int j = 0; j < expected->records[i].Twb; ++j)
            EXPECT_EQ(table->records[i].Twd[j], expected->records[i].Twd[j]) << i;
    }
}

TEST(TableFileTest, FullTableRoundTrip)
{
    const auto table = NewTable();
    for (int n = 0; n < kTransmitEntryCount; ++n) {
        const auto i = static_cast<size_t>(n);
        table->cells[i] = {U("①番 ") + QString::number(n), U("結果") + QString::number(n % 7),
                           QStringLiteral("K%1").arg(n), QString::number(n % 12)};
        TransmitEntry& e = table->records[i];
        e.Twc = n % 1000 + 1;
        e.Twb = (n * 37) % 1000; // three digits in the file
        e.Twr = n;
        for (int k = 0; k < kTwpPairCount; ++k)
            e.TwpFirst[k] = (n * 13 + k) % 100000 + 1, e.TwpSecond[k] = (n * 71 + k) % 1000000;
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
    TransmitCells cells{U(" \tテレビ　 "), U("\x01OK\r\n"), U(" A "), U(" 3")};
    const QByteArray line = FormatTableEntryLine(1, cells, TransmitEntry{});
    // The ideographic space is text, not a blank.
    EXPECT_TRUE(line.startsWith("[001],A,3," + ToCp932(U("テレビ　")) + ",OK,Twc:000,")) << line.constData();
}

// ---- Reader tolerance: small files and what they leave in the table ----

using Check = std::function<void(const TransmitTableData&)>;

struct ReaderCase
{
    const char* name;
    QByteArray file;
    Status status;
    int entriesRead;
    Check check;
    const char* messagePart = nullptr;
};

const QByteArray kHead = "V-QX7 Table File\r\n";

QByteArray Line(const char* start, const char* pairs = "Twp:0:00000 000000,", const char* twd = "Twd:,")
{
    return QByteArray(start) + pairs + twd;
}

std::vector<ReaderCase> ReaderCases()
{
    std::vector<ReaderCase> cases;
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
    cases.push_back({"FourDigitNumber", kHead + Line("[0001],A,3,C,R,Twc:007,Twb:000,Twr:000,") + "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[0].Carry, QStringLiteral("A"));
                         EXPECT_EQ(t.cells[0].Result, QStringLiteral("R"));
                         EXPECT_EQ(t.records[0].Twc, 7);
                     }});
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
    cases.push_back(
        {"LowerCaseTwdDigits",
         kHead + Line("[001],A,3,C,R,Twc:001,Twb:004,Twr:000,", "Twp:0:00000 000000,", "Twd:abcd,") + "\r\n",
         Status::Ok, 1, [](const TransmitTableData& t) { EXPECT_EQ(EncodeTwd(t.records[0]), "ABCD"); }});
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
    cases.push_back(
        {"HeadingWithTrailingText",
         "V-QX7 Table File, saved 2024\r\n" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n",
         Status::Ok, 1, [](const TransmitTableData& t) { EXPECT_EQ(t.records[0].Twc, 1); }});
    cases.push_back({"HeadingWithLeadingBlank",
                     " V-QX7 Table File\r\n" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n",
                     Status::NotTableFile, 0, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.cells[9].Carry, QStringLiteral("keep"));
                     }});
    cases.push_back({"EmptyFile", QByteArray(), Status::NotTableFile, 0,
                     [](const TransmitTableData& t) { EXPECT_EQ(t.records[9].Twc, 77); }});
    cases.push_back({"OnlyLineEnds", "\r\n\r\n", Status::NotTableFile, 0,
                     [](const TransmitTableData& t) { EXPECT_EQ(t.records[9].Twc, 77); }});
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
    cases.push_back({"CrOnlyLineEnds",
                     "V-QX7 Table File\r" + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r" +
                         Line("[002],B,3,C,R,Twc:002,Twb:000,Twr:000,") + "\r",
                     Status::Ok, 2, [](const TransmitTableData& t) { EXPECT_EQ(t.records[1].Twc, 2); }});
    cases.push_back({"LastLineWithoutLineEndOrComma",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" +
                         "[002],B,3,C,R,Twc:002,Twb:002,Twr:000,Twp:0:00000 000000,Twd:9F",
                     Status::Ok, 2, [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[1].Twc, 2);
                         EXPECT_EQ(t.records[1].Twd[0], 9);
                         EXPECT_EQ(t.records[1].Twd[1], 15);
                     }});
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
    cases.push_back({"ShortLineStops", kHead + "[001]\r\n", Status::Ok, 0,
                     [](const TransmitTableData& t) { EXPECT_TRUE(t.cells[0].Carry.isEmpty()); }});
    cases.push_back({"LineWithoutBracketStops",
                     kHead + Line("[001],A,3,C,R,Twc:001,Twb:000,Twr:000,") + "\r\n" + " [002],B,3,C,R,\r\n" +
                         Line("[003],C,3,C,R,Twc:003,Twb:000,Twr:000,") + "\r\n",
                     Status::Ok, 1, [](const TransmitTableData& t) {
                         EXPECT_TRUE(t.cells[1].Carry.isEmpty());
                         EXPECT_EQ(t.records[2].Twc, 0);
                     }});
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
                     Status::BadValue, 1,
                     [](const TransmitTableData& t) {
                         EXPECT_EQ(t.records[0].Twc, 1);
                         // The bad line keeps what it gave before the bad value; nothing after it.
                         EXPECT_EQ(t.records[1].Twc, 2);
                         EXPECT_EQ(t.cells[1].Carry, QStringLiteral("B"));
                         EXPECT_EQ(t.records[1].TwpFirst[0], 0);
                         EXPECT_EQ(t.records[2].Twc, 0);
                         EXPECT_TRUE(t.cells[2].Carry.isEmpty());
                     },
                     "Line 3: \"Twp\" value \"00a60\" is not a number"});
    cases.push_back({"TruncatedTwpIsBad", kHead + "[001],A,3,C,R,Twc:001,Twb:000,Twr:000,Twp:0:00560\r\n",
                     Status::BadValue, 0, [](const TransmitTableData& t) { EXPECT_EQ(t.records[0].Twc, 1); },
                     "Line 2:"});
    cases.push_back(
        {"BadTwdCharacterStops",
         kHead + Line("[001],A,3,C,R,Twc:001,Twb:004,Twr:000,", "Twp:0:00000 000000,", "Twd:12G4,") + "\r\n",
         Status::BadValue, 0,
         [](const TransmitTableData& t) {
             EXPECT_EQ(t.records[0].Twb, 4);
             EXPECT_EQ(t.records[0].Twd[0], 1);
             EXPECT_EQ(t.records[0].Twd[1], 2);
             EXPECT_EQ(t.records[0].Twd[2], 0);
         },
         "Line 2: \"Twd\" character \"G\""});
    {
        QByteArray digits(5000, '7');
        digits[4500] = 'Z'; // beyond the 4096 kept: ignored
        digits[4095] = 'E';
        cases.push_back({"OverlongTwdKeepsFirst4096",
                         kHead +
                             Line("[001],A,3,C,R,Twc:001,Twb:999,Twr:000,", "Twp:0:00000 000000,",
                                  ("Twd:" + digits + ",").constData()) +
                             "\r\n",
                         Status::Ok, 1, [](const TransmitTableData& t) {
                             EXPECT_EQ(t.records[0].Twd[0], 7);
                             EXPECT_EQ(t.records[0].Twd[4095], 14);
                         }});
    }
    {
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
        table->cells[9].Carry = QStringLiteral("keep");
        table->records[9].Twc = 77;
        const TableParseResult result = ParseTableFile(c.file, *table, false);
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
    EXPECT_EQ(withLog.serviceLog, (QStringList{"Twc: 38", "Twb:  3", "Twr:  1", "Twp:0:00560,001690",
                                               "Twp:1:00100,000200", "Twd:1233"}));
    EXPECT_TRUE(ParseTableFile(file, *table, false).serviceLog.isEmpty());
}

TEST(TableFileTest, GarbageNeverCrashes)
{
    // Random bytes with the heading and brackets sprinkled in: any outcome but a crash, within the
    // table's bounds, and a bad value always says which line.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char pieces[][8] = {"[", "]", ",", "Twc:", "Twp:", "Twd:", "\r", "\n", "0", "9", "A", "\x82"};
    const auto table = NewTable();
    for (int round = 0; round < 300; ++round) {
        QByteArray file = kHead;
        const int length = static_cast<int>(next() % 400);
        for (int i = 0; i < length; ++i)
            file += (next() % 3 == 0) ? QByteArray(1, char(next())) : QByteArray(pieces[next() % 12]);
        const TableParseResult result = ParseTableFile(file, *table, true);
        ASSERT_NE(result.status, TableParseResult::Status::NotTableFile);
        ASSERT_GE(result.entriesRead, 0);
        ASSERT_LE(result.entriesRead, kTransmitEntryCount);
        if (result.status == TableParseResult::Status::BadValue) {
            ASSERT_TRUE(result.message.startsWith(QStringLiteral("Line "))) << qPrintable(result.message);
        }
        for (int n = result.entriesRead + 1; n < kTransmitEntryCount; ++n)
            ASSERT_TRUE(table->cells[static_cast<size_t>(n)].Carry.isEmpty()) << "entry " << n + 1;
    }
}

} // namespace
