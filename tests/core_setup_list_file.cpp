// The device-ID list file: its lines, the comments it restores, its encodings, and its name made
// only from a device ID that cannot lead anywhere else.

#include <gtest/gtest.h>

#include <QStringList>

#include "base/Cp932.h"
#include "setup/DeviceListFile.h"

namespace {

// The arguments follow the field order of DeviceListRow. All four are strings, so swapping two of
// them here or in the struct would still compile and only show up as a cell in the wrong column.
DeviceListRow Remote(const QString& condition, const QString& id, const QString& rch, const QString& comment)
{
    return DeviceListRow{condition, id, rch, comment};
}

// Both condition texts exist in code page 932, so they do not by themselves turn a written file
// into UTF-8.
const QString kOn = QStringLiteral("〇");
const QString kPaused = QStringLiteral("休止");

// Rows count from 1 and the comments from 0, so row 1 reads element 0. There is no range check
// here: the row must lie between 1 and kListRows.
std::optional<QString> CommentOf(const DeviceListComments& comments, int row)
{
    return comments[static_cast<size_t>(row - 1)];
}

// The rows that got a comment, as "row=comment".
QStringList Restored(const QByteArray& file)
{
    const DeviceListComments comments = ParseDeviceListFile(file);
    QStringList restored;
    for (int r = 1; r <= kListRows; ++r) {
        // A row without a comment is left out, while a row with an empty comment is listed as
        // "5=". The tests need that difference, since restoring an empty comment is not the same
        // as restoring nothing.
        if (const std::optional<QString> comment = CommentOf(comments, r))
            restored << QStringLiteral("%1=%2").arg(r).arg(*comment);
    }
    return restored;
}

} // namespace

// Elements 2 and 6 are rows 3 and 7. The file runs from row 1 to the last row with a remote, and
// the rows between are written as a bare number, which gives seven lines and not a hundred.
TEST(DeviceListFile, RowsThreeAndSevenGiveSevenLines)
{
    DeviceListRows rows;
    rows[2] = Remote(kOn, "1A2B-3C4D", " 5", QStringLiteral("居間のリモコン"));
    rows[6] = Remote(kPaused, "5E6F-7081", "30", QStringLiteral("kitchen, left of the door"));
    rows[4].comment = QStringLiteral("a comment without a remote");
    // Row 5 has a comment but no remote, so it must be cleared before the file is written; the
    // expected text has a bare [005] in its place.
    DropRowsWithoutRemote(rows);
    EXPECT_EQ(rows[4], DeviceListRow{});

    const QByteArray file = FormatDeviceListFile(rows);
    const QByteArray expected =
        "[001]\r\n[002]\r\n" +
        ToCp932(QStringLiteral("[003],CND:〇,DID:1A2B-3C4D,RCH: 5,MEM:居間のリモコン")) +
        "\r\n[004]\r\n[005]\r\n[006]\r\n" +
        ToCp932(QStringLiteral("[007],CND:休止,DID:5E6F-7081,RCH:30,MEM:kitchen, left of "
                               "the door")) +
        "\r\n";
    EXPECT_EQ(file, expected);
    // The comment is the last field of its line, so the comma in the kitchen text comes back as
    // text and does not start a new field.
    EXPECT_EQ(Restored(file), (QStringList{QStringLiteral("3=居間のリモコン"),
                                           QStringLiteral("7=kitchen, left of the door")}));
}

// The first and the last row hold only a comment. Once they are dropped no row with a remote is
// left, so nothing is written, not even bare row numbers, and reading zero bytes restores nothing.
TEST(DeviceListFile, NoRemoteGivesAnEmptyFile)
{
    DeviceListRows rows;
    rows[0].comment = QStringLiteral("orphan");
    rows[99].comment = QStringLiteral("orphan");
    DropRowsWithoutRemote(rows);
    EXPECT_EQ(FormatDeviceListFile(rows), QByteArray());
    EXPECT_EQ(Restored(QByteArray()), QStringList{});
}

// CR and LF are each replaced by one blank, which is why two blanks stand between the words.
// Written unchanged, the CR would end the record and the reader would skip "lines" as a line of
// its own.
TEST(DeviceListFile, LineBreakInsideACellStaysOnItsLine)
{
    DeviceListRows rows;
    rows[0] = Remote(kOn, "1A2B-3C4D", "26", QStringLiteral("two\r\nlines"));
    EXPECT_EQ(Restored(FormatDeviceListFile(rows)), QStringList{QStringLiteral("1=two  lines")});
}

TEST(DeviceListFile, ReaderRules)
{
    struct Case
    {
        const char* name;
        QByteArray file;
        QStringList restored;
    };
    // A record has "[" as its first and "]" as its fifth character, with the row number in the
    // three between. Text that is no number counts as row 1, while 0 and negative numbers skip the
    // line. A row above 100 stops the whole reading, so [003] after [101] is lost. The comment
    // starts one character after ",MEM", whatever that character is: ",MEMxyz" gives "yz".
    const std::vector<Case> cases = {
        {"row 5 with every field, comma kept",
         "[005],CND:x,DID:1A2B-3C4D,RCH:26,MEM:a, b, c\r\n",
         {"5=a, b, c"}},
        {"row 5 without fields restores nothing", "[005]\r\n", {}},
        {"empty comment restores an empty comment", "[005],MEM:\r\n", {"5="}},
        {"LF line ends (a Linux editor)", "[001],MEM:a\n[002],MEM:b\n", {"1=a", "2=b"}},
        {"LF and CR LF mixed", "[001],MEM:a\r\n[002],MEM:b\n\n[003],MEM:c\r\n", {"1=a", "2=b", "3=c"}},
        {"lone CR ends a line", "[001],MEM:a\r[002],MEM:b", {"1=a", "2=b"}},
        {"last line without a line end", "[003],MEM:tail", {"3=tail"}},
        {"row 0 is skipped", "[000],MEM:x\r\n[004],MEM:y\r\n", {"4=y"}},
        {"row 101 ends the reading", "[002],MEM:a\r\n[101],MEM:x\r\n[003],MEM:b\r\n", {"2=a"}},
        {"row that is not a number is row 1", "[abc],MEM:x\r\n", {"1=x"}},
        {"negative row is skipped", "[-01],MEM:x\r\n", {}},
        {"fifth character not ]", "[05],MEM:x\r\n[0005],MEM:y\r\n", {}},
        {"first character not [", " [005],MEM:x\r\n", {}},
        {"other lines and empty lines skipped", "hello\r\n\r\n\r\n[006],MEM:z\r\n", {"6=z"}},
        {"the later record of a row wins", "[002],MEM:a\r\n[002],MEM:b\r\n", {"2=b"}},
        {",MEM without a colon", "[002],MEMO", {"2="}},
        {"text from the fifth character after ,MEM", "[002],MEMxyz", {"2=yz"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Restored(c.file), c.restored) << c.name;
}

// The bytes are spelled out instead of coming from ToCp932, so the reader is checked without the
// project's own converter. Several second bytes lie in the ASCII range, such as 5A and 40, and
// have to be read together with the byte before them.
TEST(DeviceListFile, WindowsFileInCodePage932Reads)
{
    // "〇" is 81 5A, "休止" 8B 78 8E 7E, "①" 87 40, "ﾃｽﾄ" C3 BD C4.
    const QByteArray file = "[001],CND:\x81\x5A,DID:1A2B-3C4D,RCH:26,MEM:\x87\x40\xC3\xBD\xC4\r\n"
                            "[002],CND:\x8B\x78\x8E\x7E,DID:5E6F-7081,RCH: 5,MEM:\x8B\x78\x8E\x7E\r\n";
    EXPECT_EQ(Restored(file), (QStringList{QStringLiteral("1=①ﾃｽﾄ"), QStringLiteral("2=休止")}));
}

// A single character that code page 932 lacks switches the whole file to UTF-8, including the rows
// that would have fitted. The three bytes EF BB BF at the front tell the reader which encoding it
// has.
TEST(DeviceListFile, CharacterOutsideCodePage932IsKeptAsUtf8)
{
    DeviceListRows rows;
    rows[1] = Remote(kOn, "1A2B-3C4D", "26", QStringLiteral("remote 🎮 ①"));
    const QByteArray file = FormatDeviceListFile(rows);
    EXPECT_TRUE(file.startsWith("\xEF\xBB\xBF[001]\r\n[002],CND:")) << file.constData();
    EXPECT_EQ(Restored(file), QStringList{QStringLiteral("2=remote 🎮 ①")});
}

TEST(DeviceListFile, BytesThatAreNoCharacterSurviveReadAndWrite)
{
    const QByteArray comment = "a\x80z\xFD";
    const DeviceListComments comments = ParseDeviceListFile("[001],MEM:" + comment + "\r\n");
    // Stops the test here if no comment was read, because the optional is dereferenced below.
    ASSERT_TRUE(CommentOf(comments, 1));
    DeviceListRows rows;
    // The comment has to pass through a QString between reading and writing. The bytes 80 and FD
    // stand for no character in code page 932, so the text must carry them in a form the writer
    // turns back into the same bytes.
    rows[0] = Remote(kOn, "1A2B-3C4D", "26", *CommentOf(comments, 1));
    EXPECT_EQ(FormatDeviceListFile(rows),
              ToCp932(QStringLiteral("[001],CND:〇,DID:1A2B-3C4D,RCH:26,MEM:")) + comment + "\r\n");
}

TEST(DeviceListFile, PrivateUseCharacterOfAUtf8FileIsKeptAsUtf8)
{
    // U+EF82 from a UTF-8 file is a character, not a kept byte: written in code page 932 it would be
    // the byte 82, which joins the "`" (60) after it into "Ａ".
    const DeviceListComments comments = ParseDeviceListFile("\xEF\xBB\xBF[001],MEM:\xEE\xBE\x82`\r\n");
    // The three bytes EE BE 82 decode to the one character U+EF82, and the backquote stays a
    // character of its own. The assertion also fails when there is no comment, which protects the
    // dereference below.
    ASSERT_EQ(CommentOf(comments, 1), QStringLiteral("\uEF82`"));
    DeviceListRows rows;
    rows[0] = Remote(kOn, "1A2B-3C4D", "26", *CommentOf(comments, 1));
    const QByteArray file = FormatDeviceListFile(rows);
    // The mark shows that the writer chose UTF-8, although the conditions and IDs alone would fit
    // code page 932.
    EXPECT_TRUE(file.startsWith("\xEF\xBB\xBF")) << file.toHex(' ').constData();
    EXPECT_EQ(Restored(file), QStringList{QStringLiteral("1=\uEF82`")});
}

// The whole records come back as they were written, so that a row the device has not reported
// again can be written back unchanged.
TEST(DeviceListFile, RecordsReadBackAsWritten)
{
    // The first, fifth and last rows are filled. As whole tables are compared later, the bare
    // lines between them must also come back as default rows.
    DeviceListRows rows;
    rows[0] = {QStringLiteral("〇"), QStringLiteral("1A2B-3C4D"), QStringLiteral("26"), QStringLiteral("玄関, left")};
    rows[4] = {QStringLiteral("休止"), QStringLiteral("5E6F-7081"), QStringLiteral(" 5"), QString()};
    rows[99] = {QStringLiteral("〇"), QStringLiteral("0011-2233"), QStringLiteral("15"), QStringLiteral("①")};
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 file" : "code page 932 file");
        // Each pass changes its own copy, so the base rows stay within code page 932 whatever the
        // order of the passes.
        DeviceListRows written = rows;
        if (utf8)
            written[99].comment = QStringLiteral("𝄞"); // not in code page 932: the file is UTF-8
        const QByteArray file = FormatDeviceListFile(written);
        // Without this check both passes could use the same encoding and the comparison below
        // would still succeed.
        EXPECT_EQ(file.startsWith("\xEF\xBB\xBF"), utf8);
        EXPECT_EQ(ParseDeviceListRecords(file), written);
        // The same file after a Linux editor turned its line ends into LF: every record is kept,
        // and writing it again gives CR LF.
        QByteArray edited = file;
        // LF alone must end a record just as CR LF does, without leaving anything in the last
        // field.
        edited.replace("\r\n", "\n");
        EXPECT_EQ(ParseDeviceListRecords(edited), written);
        EXPECT_EQ(FormatDeviceListFile(ParseDeviceListRecords(edited)), file);
    }
    // Records the reader cannot split into fields keep their comment only; others stay empty.
    const DeviceListRows odd = ParseDeviceListRecords("[002],MEM:note\r\n[003],CND:x,MEM:y\r\nnoise\r\n");
    // The line of row 2 has only a comment, and the one of row 3 has a condition but no ID or
    // channel. Fields are taken together or not at all, so the "x" of row 3 is dropped and just
    // its comment stays.
    EXPECT_EQ(odd[1], (DeviceListRow{QString(), QString(), QString(), QStringLiteral("note")}));
    EXPECT_EQ(odd[2], (DeviceListRow{QString(), QString(), QString(), QStringLiteral("y")}));
    EXPECT_EQ(odd[0], DeviceListRow{});
}

// The path is the folder, the model and the ID joined as they are, followed by ".Txt", so the
// folder has to bring its own closing slash. Letters keep their case. The full-width digit is
// there because a test for Unicode digits would let it through.
TEST(DeviceListFile, NameOnlyFromAnIdOfHexDigitsAndDash)
{
    const QString folder = QStringLiteral("/opt/vqx/");
    struct Case
    {
        const char* name;
        QString id;
        std::optional<QString> path;
    };
    const std::vector<Case> cases = {
        {"device ID", "5A3C-0E71", "/opt/vqx/V-QX-HV555A3C-0E71.Txt"},
        {"lower-case hex", "5a3c-0e71", "/opt/vqx/V-QX-HV555a3c-0e71.Txt"},
        {"the designed placeholder", "XXXX-XXXX", std::nullopt},
        {"parent folders", "../../evi", std::nullopt},
        {"dots only", "........", std::nullopt},
        {"a slash", "5A3C/0E71", std::nullopt},
        {"a backslash", "5A3C\\0E71", std::nullopt},
        {"a control character", QStringLiteral("5A3C\n0E71"), std::nullopt},
        {"a blank", "5A3C 0E71", std::nullopt},
        {"full-width digit", QStringLiteral("５A3C-0E71"), std::nullopt},
        {"too short", "5A3C-0E7", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        QString problem;
        EXPECT_EQ(DeviceListFileName(folder, "V-QX-HV55", c.id, &problem), c.path) << c.name;
        // The problem text is filled exactly when no path is returned, so a caller may test either
        // one.
        EXPECT_EQ(problem.isEmpty(), c.path.has_value()) << c.name;
    }
}

// The ID is what follows the first "DevID: ", cut to nine characters, so "-EXTRA" and the second
// mark are ignored. The blank after the colon is part of the mark: without it nothing is found.
// The text is not checked here, and "12" is returned as it stands; DeviceListFileName is what
// refuses an ID that is too short.
TEST(DeviceListFile, IdFromTheLabel)
{
    EXPECT_EQ(ListLabelDeviceId(QStringLiteral("V-QX-HV55 DevID: 5A3C-0E71")), QStringLiteral("5A3C-0E71"));
    EXPECT_EQ(ListLabelDeviceId(QStringLiteral("V-QX-HV55 DevID: 12")), QStringLiteral("12"));
    EXPECT_EQ(ListLabelDeviceId(QStringLiteral("DevID: 1A2B-3C4D-EXTRA DevID: 9")),
              QStringLiteral("1A2B-3C4D"));
    EXPECT_EQ(ListLabelDeviceId(QStringLiteral("V-QX-HV55 DevID:5A3C-0E71")), std::nullopt);
}
