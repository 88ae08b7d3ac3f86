// The profile file: lookups, integer rule, edits in place, encodings and atomic writes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/IniFile.h"

namespace {

// GoogleTest builds a new fixture for each test, so each test works in its own temporary folder,
// which QTemporaryDir removes when the fixture is destroyed.
class IniFileTest : public ::testing::Test
{
  protected:
    QString PathOf(const QString& name) const { return dir_.filePath(name); }

    // The file is opened without text mode, so line ends and odd bytes reach the disk as given,
    // and an existing file of the same name is truncated. The QFile closes on return, before the
    // caller uses the path. EXPECT is used because ASSERT needs a function that returns void.
    QString WriteFile(const QByteArray& bytes, const QString& name = QStringLiteral("t.ini")) const
    {
        const QString path = PathOf(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The marker text keeps a file that cannot be opened apart from one that is empty.
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir dir_;
};

// Holds the awkward cases of a lookup: a key before the first section, a repeated key, comment
// lines with an equals sign, blanks inside the section brackets, and a section that appears twice
// in different case.
const QByteArray kLookupFile = "top=outside any section\r\n"
                               "[Main]\r\n"
                               "  Name  =  value with  inner  blanks  \r\n"
                               "Quoted=\"kept as is\"\r\n"
                               "Escaped=C:\\dir\\file.Csv\r\n"
                               "dup=first\r\n"
                               "DUP=second\r\n"
                               "; comment=not a key\r\n"
                               "# hash=not a key\r\n"
                               "Empty=\r\n"
                               "Equals=a=b\r\n"
                               "no equals sign here\r\n"
                               "[ Other ]\r\n"
                               "Name=other section\r\n"
                               "[MAIN]\r\n"
                               "Late=in a second Main\r\n"
                               "Name=shadowed by the first Main\r\n";

TEST_F(IniFileTest, ReadsWithProfileSemantics)
{
    const IniFile ini(WriteFile(kLookupFile));
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    // "<def>" shows that the key was not found, which differs from "Empty", found with an empty
    // value. Names match without regard to case, the value starts after the first equals sign, and
    // quotes stay. The first match wins, but the search goes on into a later section of the same
    // name: "Late" is found in the second [MAIN], while "Name" comes from the first.
    const Case cases[] = {
        {"Main", "Name", "value with  inner  blanks"},
        {"main", "NAME", "value with  inner  blanks"},
        {"Main", "Quoted", "\"kept as is\""},
        {"Main", "Escaped", "C:\\dir\\file.Csv"},
        {"Main", "dup", "first"},
        {"Main", "; comment", "<def>"},
        {"Main", "# hash", "<def>"},
        {"Main", "Empty", ""},
        {"Main", "Equals", "a=b"},
        {"Main", "no equals sign here", "<def>"},
        {"Main", "top", "<def>"},
        {"Other", "Name", "other section"},
        {"Main", "Late", "in a second Main"},
        {"Main", "Missing", "<def>"},
        {"Nowhere", "Name", "<def>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadString(c.section, c.key, QStringLiteral("<def>")), QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
    }
}

TEST(ProfileInteger, FollowsTheDelphiRule)
{
    struct Case
    {
        const char* text;
        std::optional<int32_t> expected;
    };
    // A sign may stand before a decimal or a hex number, and hex starts with "0x" or "$", so
    // "-$10" is -16. Values must fit 32 signed bits and do not wrap: "0x7FFFFFFF" is accepted,
    // while "$80000000", one higher, gives no value. The whole text must be a number, so "12abc"
    // does not read as 12.
    const Case cases[] = {
        {"0", 0},
        {"115200", 115200},
        {"-5", -5},
        {"+7", 7},
        {"0x1F", 31},
        {"0XfF", 255},
        {"$ff", 255},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"0x7FFFFFFF", 2147483647},
        {"2147483648", std::nullopt},
        {"$80000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"0x1G", std::nullopt},
        {"１２", std::nullopt}, // full-width digits are not numbers here
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseProfileInteger(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST_F(IniFileTest, ReadIntegerTrimsAndFallsBack)
{
    const IniFile ini(WriteFile("[N]\nPadded =  42  \nJunk=4x\nBlank=\n"));
    // The default comes back for text that is not a number and for an empty value as well as for a
    // missing key. ReadString differs here, as it returns the empty value itself.
    EXPECT_EQ(ini.ReadInteger("n", "padded", -1), 42);
    EXPECT_EQ(ini.ReadInteger("N", "Junk", -1), -1);
    EXPECT_EQ(ini.ReadInteger("N", "Blank", -1), -1);
    EXPECT_EQ(ini.ReadInteger("N", "Missing", -1), -1);
}

TEST_F(IniFileTest, MissingFileIsEmptyAndWriteCreatesIt)
{
    const QString path = PathOf("new.ini");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
    ini.WriteString("A", "k", "v");
    ini.WriteInteger("B", "n", -12);
    // Written after section B exists, yet it must land in A: a new key goes to the end of its own
    // section, not to the end of the file.
    ini.WriteString("A", "k2", "w");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFile(path), "[A]\r\nk=v\r\nk2=w\r\n[B]\r\nn=-12\r\n");
}

TEST_F(IniFileTest, WritesInPlaceAndKeepsEverythingElse)
{
    // The blank line and the comment at the end of [Main] show where an added key goes: after the
    // last key of the section, before what trails it. [Empty] has no key, so there the new line
    // goes right below the header.
    const QString path = WriteFile("; settings\r\n"
                                   "[Main]\r\n"
                                   "  name = old  \r\n"
                                   "dup=first\r\n"
                                   "dup=second\r\n"
                                   "\r\n"
                                   "; end of Main\r\n"
                                   "[Foreign]\r\n"
                                   "x=1\r\n"
                                   "[Empty]\r\n"
                                   "; nothing yet\r\n");
    IniFile ini(path);
    // The name is matched without regard to case and the file's own spelling is kept. The line is
    // rebuilt without its blanks, so "  name = old  " becomes "name=new".
    ini.WriteString("MAIN", "Name", "new");
    // Only the first "dup" may change, because that is the one a lookup returns.
    ini.WriteString("Main", "DUP", "changed");
    ini.WriteString("Main", "Added", "a");
    ini.WriteString("empty", "First", "f");
    // A value must not break into a second line of the file, so CR and LF turn into one blank
    // each, which gives the two blanks in "line  break".
    ini.WriteString("Fresh", "k", "line\r\nbreak");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFile(path), "; settings\r\n"
                              "[Main]\r\n"
                              "name=new\r\n"
                              "dup=changed\r\n"
                              "dup=second\r\n"
                              "Added=a\r\n"
                              "\r\n"
                              "; end of Main\r\n"
                              "[Foreign]\r\n"
                              "x=1\r\n"
                              "[Empty]\r\n"
                              "First=f\r\n"
                              "; nothing yet\r\n"
                              "[Fresh]\r\n"
                              "k=line  break\r\n");
}

TEST_F(IniFileTest, LineEndsAndByteOrderMark)
{
    struct Case
    {
        const char* name;
        QByteArray input;
        QByteArray output;
    };
    // A replaced line keeps its own line end, or its lack of one. An added line takes the line end
    // of the first line, even where later lines differ, and CR LF if there is none to copy. When
    // something is added after an unfinished last line, that line is ended first: "[S]\r\nz=2"
    // becomes "[S]\r\nz=2\r\nk=v\r\n". Writing the value already there leaves the line as it was,
    // blanks included.
    const Case cases[] = {
        {"LF only", "[S]\nk=1\n\nz=2", "[S]\nk=v\n\nz=2"},
        {"LF only, key added", "[S]\nz=2\n", "[S]\nz=2\nk=v\n"},
        {"CR LF, no final line end", "[S]\r\nk=1", "[S]\r\nk=v"},
        {"no final line end, key added", "[S]\r\nz=2", "[S]\r\nz=2\r\nk=v\r\n"},
        {"no final line end, section added", "[T]", "[T]\r\n[S]\r\nk=v\r\n"},
        {"each line keeps its own end", "[S]\nk=1\r\nz=2\n", "[S]\nk=v\r\nz=2\n"},
        {"new lines end like the first line", "[T]\na=1\r\n", "[T]\na=1\r\n[S]\nk=v\n"},
        {"lone CR stays inside a line", "[S]\r\nx=a\rb\r\nk=1\r\n", "[S]\r\nx=a\rb\r\nk=v\r\n"},
        {"BOM kept", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "\xEF\xBB\xBF[S]\r\nk=v\r\n"},
        {"empty file", "", "[S]\r\nk=v\r\n"},
        {"same value keeps the line as written", "[S]\n  k =  v \n", "[S]\n  k =  v \n"},
    };
    for (const Case& c : cases) {
        // The cases share the name t.ini; each call truncates the file, so nothing is left from
        // the case before.
        const QString path = WriteFile(c.input);
        IniFile ini(path);
        ini.WriteString("S", "k", "v");
        ASSERT_TRUE(ini.UpdateFile()) << c.name;
        EXPECT_EQ(ReadFile(path), c.output) << c.name;
    }
}

// Lines of other programs, in encodings this program does not write, come back byte for byte; only
// the keys written change.
TEST_F(IniFileTest, ForeignLinesKeepTheirBytes)
{
    struct Write
    {
        const char* section;
        const char* key;
        QString value;
    };
    struct Case
    {
        const char* name;
        QByteArray input;
        std::vector<Write> writes;
        QByteArray output;
    };
    // In the code page 932 case SendHead and CsvFile_ are written with the text they already hold,
    // so their bytes must not change, while the new HexFile_ line is added in UTF-8. One file can
    // thus hold both encodings. The binary case passes its length, 36, because the text holds a
    // zero byte at which a plain C string would end.
    const Case cases[] = {
        {"Latin-1 section of another program, LF line ends",
         "[Other]\nOwner=M\xFCller \xE9t\xE9\n[COMPORT]\nPortName=COM1\n",
         {{"COMPORT", "PortName", "COM2"}, {"COMPORT", "BaudRate", "9600"}},
         "[Other]\nOwner=M\xFCller \xE9t\xE9\n[COMPORT]\nPortName=COM2\nBaudRate=9600\n"},
        {"code page 932 file from Windows",
         "[COMPORT]\r\n"
         "PortName=COM3\r\n"
         "SendHead=\x96\xB3\x82\xB5\r\n"
         "[FILE]\r\n"
         "CsvFile_=C:\\\x83\x66\x81\x5B\x83\x5E\\a.Csv\r\n"
         "[Owner]\r\n"
         "Name=\x8E\x52\x93\x63\r\n",
         {{"COMPORT", "PortName", "/dev/ttyUSB0"},
          {"COMPORT", "SendHead", QStringLiteral("無し")},
          {"FILE", "CsvFile_", QStringLiteral("C:\\データ\\a.Csv")},
          {"FILE", "HexFile_", QStringLiteral("/fw/新.hex")}},
         "[COMPORT]\r\n"
         "PortName=/dev/ttyUSB0\r\n"
         "SendHead=\x96\xB3\x82\xB5\r\n"
         "[FILE]\r\n"
         "CsvFile_=C:\\\x83\x66\x81\x5B\x83\x5E\\a.Csv\r\n"
         "HexFile_=/fw/\xE6\x96\xB0.hex\r\n"
         "[Owner]\r\n"
         "Name=\x8E\x52\x93\x63\r\n"},
        {"bytes that are no text at all",
         QByteArray("[Bin]\r\nblob=\x00\xFF\x81\r\n\xFE\xFF junk\r\n[S]\r\nk=1\r\n", 36),
         {{"S", "k", "2"}},
         QByteArray("[Bin]\r\nblob=\x00\xFF\x81\r\n\xFE\xFF junk\r\n[S]\r\nk=2\r\n", 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(c.input);
        {
            // An update with nothing written must succeed and give back the same bytes; this runs
            // first, while the file still holds the input.
            IniFile untouched(path);
            ASSERT_TRUE(untouched.UpdateFile());
            EXPECT_EQ(ReadFile(path), c.input);
        }
        IniFile ini(path);
        for (const Write& w : c.writes)
            ini.WriteString(w.section, w.key, w.value);
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadFile(path), c.output);
        // What was written reads back, whatever the encoding of the lines around it.
        const IniFile reread(path);
        // In the code page 932 case this needs the encoding to be decided for less than the whole
        // file: SendHead reads back from 932 bytes and HexFile_ from UTF-8 bytes.
        for (const Write& w : c.writes)
            EXPECT_EQ(reread.ReadString(w.section, w.key, "<def>"), w.value) << w.key;
    }
}

TEST_F(IniFileTest, ReadsUtf8AndFallsBackToCp932)
{
    // These characters are hard to decode from code page 932. The second byte of 表 is 0x5C, the
    // code of a backslash, so the bytes cannot be taken one by one, and ① lies outside the basic
    // Shift JIS set.
    const QString expected = QStringLiteral("C:\\データ\\表①～.Csv");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"UTF-8", "[FILE]\r\nCsvFile_=" + expected.toUtf8() + "\r\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[FILE]\r\nCsvFile_=" + expected.toUtf8() + "\r\n"},
        // The same text in code page 932, as saved on a Windows machine.
        {"CP932", "[FILE]\r\nCsvFile_=C:\\\x83\x66\x81\x5B\x83\x5E\\\x95\x5C\x87\x40\x81\x60.Csv\r\n"},
    };
    for (const Case& c : cases) {
        const QString path = WriteFile(c.bytes);
        IniFile ini(path);
        EXPECT_EQ(ini.ReadString("FILE", "CsvFile_", ""), expected) << c.name;
        ini.WriteString("FILE", "Other", "x");
        ASSERT_TRUE(ini.UpdateFile()) << c.name;
        // The line not written keeps its encoding.
        EXPECT_EQ(ReadFile(path), c.bytes + "Other=x\r\n") << c.name;
    }
}

TEST_F(IniFileTest, GarbledBytesStillReadTheReadableKeys)
{
    // Neither UTF-8 nor CP932: a stray lead byte at the end.
    const IniFile ini(WriteFile("[S]\r\nk=plain\r\nj=\xFF\xFE\x81"));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "plain");
    // No exact text is asked for here, just that the damaged value is not lost and does not stop
    // the readable key from being found.
    EXPECT_FALSE(ini.ReadString("S", "j", "").isEmpty());
}

// Paths that are no settings file are not read whole: no hang on a FIFO, no gigabyte from a link to
// /dev/zero or a runaway file. They read as empty and are never written back.
TEST_F(IniFileTest, ReadsOnlyARegularFileOfSensibleSize)
{
    // Opening a FIFO for reading normally waits until a writer appears, so a plain open would hang
    // the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(PathOf("fifo.ini")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), PathOf("zero.ini")));
    // The semicolons alone reach the limit and the two lines before them push the file past it.
    // The key stands at the start, so a reader that merely stopped at the limit would return COM7
    // and fail the test.
    const QByteArray huge = "[COMPORT]\r\nPortName=COM7\r\n" + QByteArray(IniFile::kMaxIniFileSize, ';');
    WriteFile(huge, QStringLiteral("huge.ini"));
    for (const char* name : {"fifo.ini", "zero.ini", "huge.ini"}) {
        SCOPED_TRACE(name);
        IniFile ini(PathOf(name));
        EXPECT_EQ(ini.ReadString("COMPORT", "PortName", "none"), QStringLiteral("none"));
        // The write gives no error of its own; the refusal shows up in UpdateFile, with a message
        // that starts with the path.
        ini.WriteString("COMPORT", "PortName", "COM1");
        QString error;
        EXPECT_FALSE(ini.UpdateFile(&error));
        EXPECT_TRUE(error.startsWith(PathOf(name))) << error.toStdString();
    }
    struct stat fifo
    {
    };
    // Asks for the type without opening the file, so it cannot block. A write that put a new file
    // in place of the old one would leave a regular file here.
    ASSERT_EQ(::stat(QFile::encodeName(PathOf("fifo.ini")).constData(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode)) << "the FIFO is left as it was";
    EXPECT_EQ(QFileInfo(PathOf("zero.ini")).symLinkTarget(), QStringLiteral("/dev/zero"));
    EXPECT_EQ(ReadFile(PathOf("huge.ini")), huge);

    // The same settings in a file of ordinary size read as usual.
    WriteFile("[COMPORT]\r\nPortName=COM7\r\n", QStringLiteral("small.ini"));
    EXPECT_EQ(IniFile(PathOf("small.ini")).ReadString("COMPORT", "PortName", "none"), QStringLiteral("COM7"));
}

TEST_F(IniFileTest, FailedUpdateLeavesTheTargetAlone)
{
    WriteFile("not a folder", "plainfile");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    struct Case
    {
        const char* name;
        QString path;
    };
    // Both paths fail for a reason that does not depend on access rights: a file cannot be created
    // below a regular file, and a folder cannot be written as a file.
    const Case cases[] = {
        {"parent is a regular file", PathOf("plainfile/t.ini")},
        {"target is a folder", PathOf("folder")},
    };
    for (const Case& c : cases) {
        IniFile ini(c.path);
        ini.WriteString("S", "k", "v");
        QString error;
        EXPECT_FALSE(ini.UpdateFile(&error)) << c.name;
        EXPECT_TRUE(error.startsWith(c.path)) << c.name << ": " << error.toStdString();
    }
    EXPECT_EQ(ReadFile(PathOf("plainfile")), "not a folder");
    EXPECT_TRUE(QFileInfo(PathOf("folder")).isDir());
    // Just "plainfile" and "folder" may be listed; a visible temporary file left behind by a
    // failed write would raise the count.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

} // namespace
