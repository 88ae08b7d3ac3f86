// The layout file: exact writer output, round trips, headings and key count, and the reader's
// tolerance for short, long and odd key lines.
#include <gtest/gtest.h>

#include <functional>

#include <QFile>

#include "editor/LayoutFile.h"

namespace {

// Checks the layout file writer and reader against fixed bytes and against each other. A test
// hands ParseLayoutFile some bytes and a table, usually one prefilled by Sentinels, then compares
// the cells, the key count and the returned result. The prefill separates a cell the reader
// emptied from one it never touched. Later tests pass the table from a first read to
// RoundTripsStably, which writes it, reads it again and expects nothing to differ. The tests share
// no state, so their order does not matter.
QByteArray ReadFixture(const char* name)
{
    QFile file(QStringLiteral(VQX_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Every cell filled with a sentinel, so a test sees what the reader emptied.
KeyTableData Sentinels()
{
    KeyTableData keys;
    // No heading in the fixed cases carries 48, and it is not the fallback of 70 either, so a
    // count still at 48 means the reader did not set it.
    keys.remKey = 48;
    for (auto& key : keys.cells)
        key.fill(QStringLiteral("old"));
    return keys;
}

TEST(LayoutFileTest, WriterLines)
{
    KeyTableData keys;
    keys.cells[0][0] = QStringLiteral("005(F03:W01)");
    keys.cells[2][7] = QStringLiteral(" 007(F03:W02)\t"); // trimmed on writing
    const QList<QByteArray> lines = FormatLayoutFile(keys).split('\n');
    // The heading, 70 key lines and the empty piece after the last line end. The split is on LF
    // alone, so the CR stays on each line and is compared too.
    ASSERT_EQ(lines.size(), 72);
    // remKey was not set above, so this also pins 27 as the count of a newly made table.
    EXPECT_EQ(lines[0], "VQX Layout File : REM_T27\r");
    EXPECT_EQ(lines[1], "[01],005(F03:W01),,,,,,,,\r");
    EXPECT_EQ(lines[2], "[02],,,,,,,,,\r");
    // The first comma closes the key number and every step has a comma after it. Column 7
    // therefore follows eight commas: one for the number and seven for the empty steps before it.
    EXPECT_EQ(lines[3], "[03],,,,,,,,007(F03:W02),\r");
    EXPECT_EQ(lines[70], "[70],,,,,,,,,\r");
    EXPECT_TRUE(lines[71].isEmpty());
}

TEST(LayoutFileTest, FullRoundTrip)
{
    KeyTableData keys;
    keys.remKey = 32;
    for (int r = 0; r < kKeyCount; ++r) {
        // The first argument repeats after 25 keys (200 / 8), but the third is the row and does
        // not, so no two cells get the same arguments and a swapped or shifted cell shows. Key 1
        // step 1 gets 1, 1, 0 and key 70 step 8 gets 160, 8, 69.
        for (int c = 0; c < kStepCount; ++c)
            keys.cells[r][c] = FormatKeyCell((r * 8 + c) % 200 + 1, c + 1, r % 100);
    }
    const QByteArray file = FormatLayoutFile(keys);
    KeyTableData back = Sentinels();
    const LayoutParseResult result = ParseLayoutFile(file, back, false);
    EXPECT_TRUE(result.headingOk);
    EXPECT_EQ(result.keysRead, 70);
    EXPECT_EQ(back.remKey, 32);
    EXPECT_EQ(back.cells, keys.cells);
    EXPECT_EQ(FormatLayoutFile(back), file);
}

TEST(LayoutFileTest, FixtureRoundTrip)
{
    const QByteArray fixture = ReadFixture("layout_t11.VQX");
    KeyTableData keys = Sentinels();
    const LayoutParseResult result = ParseLayoutFile(fixture, keys, false);
    ASSERT_TRUE(result.headingOk);
    EXPECT_EQ(keys.remKey, 11);
    EXPECT_EQ(keys.cells[0][2], QStringLiteral("004(F10:W99)"));
    EXPECT_EQ(keys.cells[10][0], QStringLiteral("200(F99:W05)"));
    EXPECT_TRUE(keys.cells[10][1].isEmpty());
    EXPECT_EQ(keys.cells[69][0], QStringLiteral("004(F10:W01)"));
    EXPECT_TRUE(keys.cells[5][0].isEmpty());
    // Holds only while the fixture is itself in the writer's exact form. A fixture with short key
    // lines or bare LF ends could read correctly and still fail here.
    EXPECT_EQ(FormatLayoutFile(keys), fixture);
}

TEST(LayoutFileTest, HeadingSetsKeyCount)
{
    const struct
    {
        const char* heading;
        int remKey;
        int hv55Index; // the layout then selected for V-QX-HV55
    } cases[] = {
        {"VQX Layout File : REM_T11", 11, 2},
        {"VQX Layout File", 70, 6},
        {"VQX Layout File : REM_Txx", 70, 6},
        {"VQX Layout File : REM_T05", 5, 6},
        {"VQX Layout File : REM_T7", 7, 6},
        {"VQX Layout File : REM_T04 extra REM_T08", 4, 0},
        {"VQX Layout File : REM_T", 70, 6},
        // Only 70 keys exist: a count outside 1 to 70 reads as 70, like one that is not a number.
        {"VQX Layout File : REM_T00", 70, 6},
        {"VQX Layout File : REM_T-5", 70, 6},
        {"VQX Layout File : REM_T71", 70, 6},
        {"VQX Layout File : REM_T99", 70, 6},
        {"VQX Layout File : REM_T01", 1, 6},
    };
    for (const auto& c : cases) {
        KeyTableData keys = Sentinels();
        // The file is a heading and nothing else, so the count cannot come from the key lines.
        const LayoutParseResult result = ParseLayoutFile(QByteArray(c.heading) + "\r\n", keys, false);
        EXPECT_TRUE(result.headingOk) << c.heading;
        EXPECT_EQ(keys.remKey, c.remKey) << c.heading;
        // Counts 4 and 11 select layouts of their own, while 1, 5 and 7 select index 6, the same
        // one as 70.
        EXPECT_EQ(LayoutIndexForCount(2, keys.remKey), c.hv55Index) << c.heading;
    }
}

TEST(LayoutFileTest, WrongHeadingChangesNothing)
{
    // The heading must match from the first byte and in the same case: a leading space, a blank
    // first line or lower case is refused. The third file has a good key line after its bad
    // heading, which must not reach the table either.
    for (const char* file : {"", "\r\n", " VQX Layout File : REM_T11\r\n[01],001(F03:W01),\r\n",
                             "V-QX7 Table File\r\n", "vqx layout file\r\n"}) {
        KeyTableData keys = Sentinels();
        const LayoutParseResult result = ParseLayoutFile(QByteArray(file), keys, false);
        EXPECT_FALSE(result.headingOk) << file;
        EXPECT_EQ(result.keysRead, 0);
        EXPECT_EQ(keys.remKey, 48);
        EXPECT_EQ(keys.cells[0][0], QStringLiteral("old"));
    }
}

// One body of key lines and what the reader must make of it. The inner lists may be short, as
// cells past their end are not compared; an empty string demands that the cell was emptied.
struct LineCase
{
    const char* name;
    QByteArray body; // after the heading line
    int keysRead;
    std::vector<std::vector<const char*>> keys; // expected leading keys, each its leading steps
};

TEST(LayoutFileTest, KeyLines)
{
    // Lines fill the keys in the order they come, whatever number the brackets hold: [100] and [1]
    // land in keys 1 and 2. A step counts only when a comma ends it, but a bracketed line without
    // any step still counts as a key read, so NoCommaAtAll gives 2. CR, LF and CRLF each end a
    // line.
    const LineCase cases[] = {
        {"HeadingOnlyEmptiesKeys", "", 0, {{}}},
        {"ShortLineFillsLeadingSteps",
         "[01],005(F03:W01),006(F03:W01),\r\n",
         1,
         {{"005(F03:W01)", "006(F03:W01)", "", ""}}},
        {"TextAfterLastCommaUnused", "[01],005(F03:W01),006(F03:W01)\r\n", 1, {{"005(F03:W01)", ""}}},
        {"NoCommaAtAll", "[01]\r\n[02],002(F03:W01),\r\n", 2, {{""}, {"002(F03:W01)"}}},
        {"MoreThanEightFields",
         "[01],1,2,3,4,5,6,7,8,9,10,\r\n[02],b,\r\n",
         2,
         {{"1", "2", "3", "4", "5", "6", "7", "8"}, {"b"}}},
        {"ThreeDigitKeyNumber",
         "[100],005(F03:W01),,\r\n[1],007(F03:W01),\r\n",
         2,
         // A one-digit number still starts step 1 at character 6.
         {{"005(F03:W01)", ""}, {"07(F03:W01)"}}},
        {"LineWithoutBracketStops",
         "[01],001(F03:W01),\r\nxx\r\n[03],003(F03:W01),\r\n",
         1,
         {{"001(F03:W01)"}, {""}, {""}}},
        {"LfOnlyAndNoFinalLineEnd",
         "[01],001(F03:W01),\n[02],002(F03:W01),",
         2,
         {{"001(F03:W01)"}, {"002(F03:W01)"}}},
        {"CrOnly", "[01],001(F03:W01),\r[02],002(F03:W01),\r", 2, {{"001(F03:W01)"}, {"002(F03:W01)"}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTableData keys = Sentinels();
        const LayoutParseResult result =
            ParseLayoutFile("VQX Layout File : REM_T27\r\n" + c.body, keys, false);
        EXPECT_TRUE(result.headingOk);
        EXPECT_EQ(result.keysRead, c.keysRead);
        EXPECT_EQ(keys.remKey, 27);
        for (size_t r = 0; r < c.keys.size(); ++r) {
            for (size_t s = 0; s < c.keys[r].size(); ++s)
                EXPECT_EQ(keys.cells[r][s], QString::fromLatin1(c.keys[r][s])) << r << "/" << s;
        }
        // Everything not read is empty.
        for (size_t s = 0; s < kStepCount; ++s)
            EXPECT_TRUE(keys.cells[69][s].isEmpty());
    }
}

TEST(LayoutFileTest, MoreThan70LinesStopAt70)
{
    QByteArray file = "VQX Layout File : REM_T70\r\n";
    // Keys 1 to 9 have one-digit numbers here, so their single cell character sits before
    // character 6, where step 1 starts. Only key 70 is checked, and its two digits let it read
    // whole.
    for (int r = 1; r <= 75; ++r)
        file += QByteArray("[") + QByteArray::number(r) + "]," + QByteArray::number(r) + ",\r\n";
    KeyTableData keys;
    const LayoutParseResult result = ParseLayoutFile(file, keys, false);
    EXPECT_EQ(result.keysRead, 70);
    EXPECT_EQ(keys.cells[69][0], QStringLiteral("70"));
}

TEST(LayoutFileTest, ServiceLogHoldsLinesLookedAt)
{
    KeyTableData keys;
    const QByteArray file = "VQX Layout File : REM_T04\r\n[01],001(F03:W01),\r\nend\r\n[03],x,\r\n";
    // The line "end" has no bracket and stops the reading, yet it was looked at and so is logged.
    // The key line after it is not. Entries carry no line ends.
    EXPECT_EQ(ParseLayoutFile(file, keys, true).serviceLog,
              (QStringList{"VQX Layout File : REM_T04", "[01],001(F03:W01),", "end"}));
    EXPECT_TRUE(ParseLayoutFile(file, keys, false).serviceLog.isEmpty());
}

TEST(LayoutFileTest, KeyCountAlwaysReadsBackAsWritten)
{
    // A count from the settings file can be anything; "REM_T100" used to read back as 10.
    const struct
    {
        int remKey;
        const char* heading;
    } cases[] = {{100, "VQX Layout File : REM_T70\r\n"}, {0, "VQX Layout File : REM_T70\r\n"},
                 {-3, "VQX Layout File : REM_T70\r\n"},  {5, "VQX Layout File : REM_T05\r\n"},
                 {70, "VQX Layout File : REM_T70\r\n"},  {1, "VQX Layout File : REM_T01\r\n"}};
    for (const auto& c : cases) {
        KeyTableData keys;
        keys.remKey = c.remKey;
        // The writer must bring the count into 1 to 70 before formatting it, since the heading
        // holds two digits. Thus 100, 0 and -3 are all written as 70, and 5 as 05.
        const QByteArray file = FormatLayoutFile(keys);
        EXPECT_TRUE(file.startsWith(c.heading)) << c.remKey;
        KeyTableData back = Sentinels();
        ParseLayoutFile(file, back, false);
        EXPECT_EQ(back.remKey, LayoutFileKeyCount(c.remKey)) << c.remKey;
        EXPECT_EQ(FormatLayoutFile(back), file) << c.remKey;
    }
}

// Read, write what was read, read that: the second read must give what the first gave.
testing::AssertionResult RoundTripsStably(const KeyTableData& first)
{
    const QByteArray written = FormatLayoutFile(first);
    // Starting from sentinels makes a cell the second read skips come back as "old" instead of
    // passing as empty.
    KeyTableData second = Sentinels();
    if (!ParseLayoutFile(written, second, false).headingOk)
        return testing::AssertionFailure() << "the written file does not read";
    // Expects a table that came from a read, whose count is already within 1 to 70. A hand-made
    // table with a count of 100 would fail here, because the writer changes it to 70.
    if (second.remKey != first.remKey)
        return testing::AssertionFailure()
               << "key count " << first.remKey << " came back as " << second.remKey;
    for (size_t r = 0; r < kKeyCount; ++r) {
        for (size_t c = 0; c < kStepCount; ++c) {
            if (first.cells[r][c] != second.cells[r][c])
                return testing::AssertionFailure()
                       << "key " << r + 1 << " step " << c + 1 << ": \"" << qPrintable(first.cells[r][c])
                       << "\" came back as \"" << qPrintable(second.cells[r][c]) << "\"";
        }
    }
    if (FormatLayoutFile(second) != written)
        return testing::AssertionFailure() << "writing the second read gives other bytes";
    return testing::AssertionSuccess();
}

TEST(LayoutFileTest, ReadWriteReadGivesTheFirstRead)
{
    const QByteArray huge(qsizetype{4} * 1024 * 1024, '7');
    const struct
    {
        const char* name;
        QByteArray body; // after the heading line
        // Gets the table of the first read and the bytes written from it.
        std::function<void(const KeyTableData&, const QByteArray& written)> check;
    } cases[] = {
        {"CellsAreTrimmedOnReading", "[01], 005(F03:W01)\t,\x01,  ,x \r\n",
         [](const KeyTableData& k, const QByteArray&) {
             EXPECT_EQ(k.cells[0][0], QStringLiteral("005(F03:W01)"));
             EXPECT_TRUE(k.cells[0][1].isEmpty());
             EXPECT_TRUE(k.cells[0][2].isEmpty());
         }},
        {"BytesThatAreNotCp932ComeBackUnchanged", "[01],A\x85\x40\xFF,\x82,\x83\x65,\r\n",
         [](const KeyTableData& k, const QByteArray& written) {
             EXPECT_EQ(k.cells[0][2], QString::fromUtf8("テ"));
             // The undecodable bytes must survive the trip through QString and back. Six commas
             // follow the third step: its own and those of the five empty steps.
             EXPECT_TRUE(written.contains("\r\n[01],A\x85\x40\xFF,\x82,\x83\x65,,,,,,\r\n"));
         }},
        {"BadPairCutByTheFirstFieldStartIsLeftOut", "[01]\x85\x40,x,\r\n",
         [](const KeyTableData& k, const QByteArray&) {
             // Character 6 of this line is \x40, the second half of the pair begun by \x85, so
             // step 1 starts in the middle of it. The leftover half must not turn into a cell.
             EXPECT_TRUE(k.cells[0][0].isEmpty());
             EXPECT_EQ(k.cells[0][1], QStringLiteral("x"));
         }},
        {"HugeCellsAreCut",
         "[01]," + huge + ",005(F03:W01),\r\n[02],1" + QByteArray(40, ' ') + huge + ",\r\n",
         [](const KeyTableData& k, const QByteArray& written) {
             EXPECT_EQ(k.cells[0][0], QString(kMaxKeyCellLength, QLatin1Char('7')));
             EXPECT_EQ(k.cells[0][1], QStringLiteral("005(F03:W01)"));
             // The cut falls within the 40 spaces, and what it leaves is trimmed down to "1".
             // Spaces kept at the end would vanish on the next read and break the round trip.
             EXPECT_EQ(k.cells[1][0], QStringLiteral("1"));
             EXPECT_LT(written.size(), 8 * 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTableData keys = Sentinels();
        ASSERT_TRUE(ParseLayoutFile("VQX Layout File : REM_T27\r\n" + c.body, keys, false).headingOk);
        EXPECT_TRUE(RoundTripsStably(keys));
        c.check(keys, FormatLayoutFile(keys));
    }
}

TEST(LayoutFileTest, ServiceLogLinesAreCut)
{
    KeyTableData keys;
    const QByteArray file = "VQX Layout File : REM_T04\r\n[01]," + QByteArray(qsizetype{4} * 1024 * 1024, 'x') + ",\r\n";
    const QStringList log = ParseLayoutFile(file, keys, true).serviceLog;
    ASSERT_EQ(log.size(), 2);
    // The limit covers the whole line, so the five characters of "[01]," leave that many fewer for
    // the x's.
    EXPECT_EQ(log[1], "[01]," + QString(kMaxLayoutLogLineLength - 5, QLatin1Char('x')));
}

TEST(LayoutFileTest, GarbageReadsStablyOrChangesNothing)
{
    // A fixed seed gives the same 400 files on every run, so a failure can be repeated.
    uint32_t seed = 4242;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so only the upper 16
        // are used.
        return seed >> 16;
    };
    // Fragments of the real format, lone lead bytes and line ends get the files deeper into the
    // reader than random bytes alone would.
    const char* const pieces[] = {"[",     "]",        ",",     " ",         "\t",    "\r",   "\n",
                                  "\r\n[", "0",        "5",     "(F03:W01)", "\x82",  "\xA0", "\x81",
                                  "\xFF",  "\x83\x65", "REM_T", "[01],",     "[100],"};
    const char* const headings[] = {"VQX Layout File : REM_T", "VQX Layout File", "VQX Layout Fil", ""};
    int read = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray file = headings[next() % std::size(headings)];
        const int length = static_cast<int>(next() % 200);
        for (int i = 0; i < length; ++i)
            file += (next() % 4 == 0) ? QByteArray(1, char(next()))
                                      : QByteArray(pieces[next() % std::size(pieces)]);
        // In hex, because the file may hold control bytes and text that does not decode.
        SCOPED_TRACE(file.toHex().constData());
        KeyTableData keys = Sentinels();
        const LayoutParseResult result = ParseLayoutFile(file, keys, true);
        if (!result.headingOk) {
            ASSERT_EQ(keys.remKey, 48);
            // The last cell of the last key stands in for the whole table.
            ASSERT_EQ(keys.cells[69][7], QStringLiteral("old"));
            continue;
        }
        ++read;
        ASSERT_GE(keys.remKey, 1);
        ASSERT_LE(keys.remKey, kKeyCount);
        ASSERT_LE(result.keysRead, kKeyCount);
        for (const auto& key : keys.cells) {
            for (const QString& cell : key)
                ASSERT_LE(cell.size(), kMaxKeyCellLength);
        }
        ASSERT_TRUE(RoundTripsStably(keys));
    }
    // Guards against a loop that checks nothing. Two of the four headings are valid, so about 200
    // of the 400 files should be read.
    EXPECT_GT(read, 100);
}

} // namespace
