// The wire lines of register, read back and test fire, the key-line and notice parsers, and the key
// step test's walk through the key table.

#include <gtest/gtest.h>

#include <QStringList>

#include "device/DeviceLines.h"

namespace {

// Turns a short list into a full key row: steps not given stay empty strings, and cells past
// kStepCount are dropped, so a case need name just the steps it cares about.
std::array<QString, kStepCount> Row(const QStringList& cells)
{
    std::array<QString, kStepCount> row;
    for (qsizetype i = 0; i < cells.size() && i < kStepCount; ++i)
        row[static_cast<size_t>(i)] = cells[i];
    return row;
}

// Builds an entry from the values a case cares about; the rest keeps TransmitEntry's defaults, and
// the cases below count on those being zero, since a 0,0 pair ends the pair lines. Neither loop
// checks its index, so pairs and digits must fit the entry's arrays. The digit list does not set
// Twb, so a case has to pass a matching count itself.
TransmitEntry MakeEntry(int twc, int twb, int twr, const std::vector<std::pair<int, int>>& pairs,
                        const std::vector<uint8_t>& digits)
{
    TransmitEntry entry;
    entry.Twc = twc;
    entry.Twb = twb;
    entry.Twr = twr;
    for (size_t k = 0; k < pairs.size(); ++k) {
        entry.TwpFirst[k] = pairs[k].first;
        entry.TwpSecond[k] = pairs[k].second;
    }
    for (size_t j = 0; j < digits.size(); ++j)
        entry.Twd[j] = digits[j];
    return entry;
}

} // namespace

TEST(DeviceLines, KdataSlotFromKeyCell)
{
    // An F count that is not a number falls back to 03 and a W value to 01, which is also what the
    // bare "012" gets. A cell whose entry number cannot be used gives the empty slot instead, and
    // so does "7", although it is a number: one digit alone is not read as entry 7.
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {"", ",---(--:--)"},
        {"001(F03:W01)", ",001(03:01)"},
        {"012(F01:W15)", ",012(01:15)"},
        {"200(F99:W99)", ",200(99:99)"},
        {"005(Fxx:W02)", ",005(03:02)"},
        {"005(F02:Wxx)", ",005(02:01)"},
        {"000(F03:W01)", ",---(--:--)"},
        {"-05(F03:W01)", ",---(--:--)"},
        {"abc(F03:W01)", ",---(--:--)"},
        {"012", ",012(03:01)"},
        {"7", ",---(--:--)"},
    };
    for (const auto& [cell, slot] : cases)
        EXPECT_EQ(KdataSlot(cell), slot) << qPrintable(cell);
}

TEST(DeviceLines, KeyCellFitsWire)
{
    // KdataSlot returns a slot for whatever text it is given, so this check is what tells a caller
    // that the slot would say something other than the cell. Cells that end as the empty slot or
    // take the defaults by rule still count as fitting.
    const std::vector<std::pair<QString, bool>> cases = {
        {"", true},
        {"001(F03:W01)", true},
        {"200(F99:W00)", true},
        {"005(Fxx:W02)", true}, // not a number: sent with the default F count
        {"000(F100:W01)", true}, // names no entry: the empty slot
        {"-05(F03:W01)", true},
        {"012", true},
        {"001(F100:W01)", false}, // would be sent as F 10 with the W digits shifted
        {"001(F-5:W01)", false},
        {"001(F03:W100)", false},
        {"001(F3:W01)", false}, // would be sent as the default F count 3
        {"1(F03:W01)", false},  // would be sent as an empty step
        {"1000(F03:W01)", false},
    };
    for (const auto& [cell, fits] : cases)
        EXPECT_EQ(KeyCellFitsWire(cell), fits) << qPrintable(cell);
}

TEST(DeviceLines, KdataLine)
{
    EXPECT_EQ(
        BuildKdataLine(1, Row({"001(F03:W01)", "012(F01:W15)"})),
        "Kdata:01,001(03:01),012(01:15),---(--:--),---(--:--),---(--:--),---(--:--),---(--:--),---(--:--)");
    // A key without steps still sends all eight slots, so a key line always carries the whole row.
    EXPECT_EQ(BuildKdataLine(70, Row({})), "Kdata:70" + QByteArray(",---(--:--)").repeated(8));
    const QStringList full = {"001(F01:W01)", "002(F02:W02)", "003(F03:W03)", "004(F04:W04)",
                              "005(F05:W05)", "006(F06:W06)", "007(F07:W07)", "200(F99:W99)"};
    EXPECT_EQ(BuildKdataLine(9, Row(full)), "Kdata:09,001(01:01),002(02:02),003(03:03),004(04:04),005(05:05),"
                                            "006(06:06),007(07:07),200(99:99)");
}

// One entry and the lines expected for it, in sending order. They end with Twd: the store and fire
// commands come from functions of their own.
struct FieldCase
{
    const char* name;
    TransmitEntry entry;
    QList<QByteArray> lines;
};

TEST(DeviceLines, EntryFieldLines)
{
    std::vector<std::pair<int, int>> sixteen;
    QList<QByteArray> sixteenLines = {"Twc:001", "Twb:004", "Twr:000"};
    // The pair index is one hex digit while the values are decimal: k = 10 gives
    // "Twp:A:00011,100010". No pair here is 0,0, so all sixteen are written.
    for (int k = 0; k < 16; ++k) {
        sixteen.emplace_back(k + 1, 100000 + k);
        sixteenLines.append(QString::asprintf("Twp:%X:%05d,%06d", k, k + 1, 100000 + k).toLatin1());
    }
    sixteenLines.append("Twd:ABCD");

    // Pairs are written up to and including the first 0,0 pair, so {5,5} after it is not sent,
    // while {0,7} and {8,0} do not end the list. Twd has one hex digit per Twb, and an odd count
    // repeats the last digit: 0,1,0,1,1 becomes "010111" and a single 3 becomes "33". The widths
    // are minimums, so larger numbers are not cut.
    const std::vector<FieldCase> cases = {
        {"example entry",
         MakeEntry(38, 5, 2, {{560, 1690}, {560, 560}}, {0, 1, 0, 1, 1}),
         {"Twc:038", "Twb:005", "Twr:002", "Twp:0:00560,001690", "Twp:1:00560,000560", "Twp:2:00000,000000",
          "Twd:010111"}},
        {"pair 0 zero ends the pairs at once",
         MakeEntry(1, 0, 0, {{0, 0}, {5, 5}}, {}),
         {"Twc:001", "Twb:000", "Twr:000", "Twp:0:00000,000000", "Twd:"}},
        {"a pair with one zero value goes on",
         MakeEntry(2, 2, 9, {{0, 7}, {8, 0}, {0, 0}}, {15, 14}),
         {"Twc:002", "Twb:002", "Twr:009", "Twp:0:00000,000007", "Twp:1:00008,000000", "Twp:2:00000,000000",
          "Twd:FE"}},
        {"sixteen pairs, no end marker", MakeEntry(1, 4, 0, sixteen, {10, 11, 12, 13}), sixteenLines},
        {"wide numbers are written in full",
         MakeEntry(1000, 1, 12345, {{123456, 1234567}}, {3}),
         {"Twc:1000", "Twb:001", "Twr:12345", "Twp:0:123456,1234567", "Twp:1:00000,000000", "Twd:33"}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EntryFieldLines(c.entry), c.lines);
    }
}

// Entry numbers are padded to three digits. In Twt the entry comes first and the F count second,
// also with three digits, where a key line's slot gives it two.
TEST(DeviceLines, StoreAndFireCommands)
{
    EXPECT_EQ(EntryStoreLine(1), "Tws:001");
    EXPECT_EQ(EntryStoreLine(200), "Tws:200");
    EXPECT_EQ(EntryFireLine(7), "Twf:007");
    EXPECT_EQ(KeyStepFireLine(12, 5), "Twt:012,005");
    EXPECT_EQ(KeyStepFireLine(200, 3), "Twt:200,003");
}

// The cells hold just the steps read before the line ended, not a row padded to eight.
struct KeyLineCase
{
    const char* name;
    QByteArray line;
    std::optional<int> key; // no value: the line is ignored
    QStringList cells;
};

TEST(DeviceLines, ParseKeyLine)
{
    const QByteArray empty7 = QByteArray(",---(--:--)").repeated(7);
    // Two outcomes need keeping apart. A key number outside 1 to 70 rejects the whole line,
    // whereas a bad slot merely ends the reading and keeps the steps before it: "002(00:05)" in
    // key 3 leaves step 1 and hides the valid step 3. A missing or non-numeric key number is not
    // rejected but read as key 1.
    const std::vector<KeyLineCase> cases = {
        {"example line", "Kdata:05,003(02:10)" + empty7, 5, {"003(F02:W10)"}},
        {"eight steps",
         "Kdata:70,001(01:01),002(02:02),003(03:03),004(04:04),005(05:05),006(06:06),007(07:07),200(99:99)",
         70,
         {"001(F01:W01)", "002(F02:W02)", "003(F03:W03)", "004(F04:W04)", "005(F05:W05)", "006(F06:W06)",
          "007(F07:W07)", "200(F99:W99)"}},
        {"F 00 ends the line", "Kdata:03,001(01:01),002(00:05),003(01:01)", 3, {"001(F01:W01)"}},
        {"W -- ends the line", "Kdata:04,001(01:01),002(01:--),003(01:01)", 4, {"001(F01:W01)"}},
        {"other W text reads as W00", "Kdata:06,001(01:xy)", 6, {"001(F01:W00)"}},
        {"table number 000 ends the line", "Kdata:08,000(01:01),002(01:01)", 8, {}},
        {"a slot cut short ends the line", "Kdata:09,001(01:01),00", 9, {"001(F01:W01)"}},
        {"more than eight slots: eight are read", "Kdata:10" + QByteArray(",011(01:01)").repeated(9), 10,
         QStringList(8, "011(F01:W01)")},
        {"key number not numeric writes key 1", "Kdata:ab,001(02:03)", 1, {"001(F02:W03)"}},
        {"nothing after the prefix", "Kdata:", 1, {}},
        {"key 00 is ignored", "Kdata:00,001(01:01)", std::nullopt, {}},
        {"key 71 is ignored", "Kdata:71,001(01:01)", std::nullopt, {}},
        {"negative key is ignored", "Kdata:-1,001(01:01)", std::nullopt, {}},
        {"garbage slots change nothing", "Kdata:12\x01\x7f garbage \xff\xfe", 12, {}},
    };
    for (const KeyLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<KeyLineCells> parsed = ParseKeyLine(c.line);
        // This has to stop the case on a mismatch, because the lines below dereference both
        // optionals.
        ASSERT_EQ(parsed.has_value(), c.key.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->key, *c.key);
        EXPECT_EQ(parsed->cells, c.cells);
    }
}

// The F and W letters are lost on the wire and put back by the parser: "012(F01:W15)" travels as
// "012(01:15)". The match holds for steps filled from step 1 without a gap and with F at least 1,
// as an empty slot or F 00 ends the reading. W 00 survives.
TEST(DeviceLines, KeyRowsReadBackAsTheyWereSent)
{
    const QStringList cells = {"001(F03:W01)", "012(F01:W15)", "200(F99:W00)", "045(F10:W99)"};
    const std::optional<KeyLineCells> parsed = ParseKeyLine(BuildKdataLine(42, Row(cells)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key, 42);
    EXPECT_EQ(parsed->cells, cells);
}

TEST(DeviceLines, KeyNotice)
{
    // The key number is two hex digits in either case, unlike the decimal one in key lines: "46"
    // is key 70, and "47" would be 71, past the last key. A single digit is not enough, and with
    // two KID marks the first counts.
    const std::vector<std::pair<QByteArray, std::optional<int>>> cases = {
        {"Dev:001 KID:0A", 10}, {"Dev:KID:01", 1},  {"Dev:KID:46", 70}, {"Dev:KID:0a,x", 10},
        {"Dev:KID:47", {}},     {"Dev:KID:00", {}}, {"Dev:KID:zz", {}}, {"Dev:KID:0", {}},
        {"Dev:001 no key", {}}, {"Dev:KID:", {}},   {"Dev:KID:-1", {}}, {"Dev:KID:0AKID:01", 10},
    };
    for (const auto& [line, key] : cases)
        EXPECT_EQ(ParseKeyNotice(line), key) << line.constData();
}

TEST(DeviceLines, KeyStepNotice)
{
    struct Case
    {
        QByteArray line;
        std::optional<int> key;
        std::optional<int> step;
    };
    // The key is decimal here and must be 1 to 70, or there is no notice at all. The step is
    // optional: a value outside 1 to 8, or ",R03" without the blank, loses the step but keeps the
    // key.
    const std::vector<Case> cases = {
        {"DID:1234 KNO:07, R03", 7, 3},
        {"DID:KNO:70, R08", 70, 8},
        {"DID:KNO:07", 7, std::nullopt},
        {"DID:KNO:07, R09", 7, std::nullopt},
        {"DID:KNO:07, R00", 7, std::nullopt},
        {"DID:KNO:07, Rxx", 7, std::nullopt},
        {"DID:KNO:07,R03", 7, std::nullopt},
        {"DID:KNO:00, R03", std::nullopt, std::nullopt},
        {"DID:KNO:71, R03", std::nullopt, std::nullopt},
        {"DID:KNO:xx, R03", std::nullopt, std::nullopt},
        {"DID:no key, R03", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        const std::optional<KeyStepNotice> notice = ParseKeyStepNotice(c.line);
        ASSERT_EQ(notice.has_value(), c.key.has_value());
        if (!notice)
            continue;
        EXPECT_EQ(notice->key, *c.key);
        // Compared as optionals, so a step reported where none is expected fails too.
        EXPECT_EQ(notice->step, c.step);
    }
}

TEST(DeviceLines, KeyStepTestFramesAndWalk)
{
    // The fallback of 3 matches the F count KdataSlot sends for the same cells, so a test fire and
    // a registered key agree.
    EXPECT_EQ(KeyCellFrames("012(F05:W10)"), 5);
    EXPECT_EQ(KeyCellFrames("012(Fxx:W10)"), 3);
    EXPECT_EQ(KeyCellFrames("012"), 3);

    struct Case
    {
        int c, r;
        bool nextStepEmpty;
        KeyCellPos next;
    };
    // The walk goes to the next step, or to step 1 of the next key after step 8 or when the next
    // step is empty. Key 70 has no key after it: from step 7 it goes to step 8 even if that is
    // empty, and from step 8 back to its own step 1.
    const std::vector<Case> cases = {
        {3, 5, false, {4, 5}},  {3, 5, true, {1, 6}},    {7, 5, false, {8, 5}},   {7, 5, true, {1, 6}},
        {8, 5, false, {1, 6}},  {8, 5, true, {1, 6}},    {8, 70, false, {1, 70}}, {7, 70, true, {8, 70}},
        {1, 69, true, {1, 70}}, {1, 70, false, {2, 70}},
    };
    for (const Case& c : cases) {
        const KeyCellPos next = NextKeyStepCell(c.c, c.r, c.nextStepEmpty);
        EXPECT_EQ(next, c.next) << c.c << "," << c.r << " -> " << next.c << "," << next.r;
    }
}

// The whole text is compared, so rewording the message means changing it here as well.
TEST(DeviceLines, PortHungUpLogLine)
{
    EXPECT_EQ(PortHungUpLogLine(QStringLiteral("/dev/ttyUSB0")),
              "Port /dev/ttyUSB0 hung up: the adapter was unplugged or its cable pulled");
}
