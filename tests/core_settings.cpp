// The settings file: defaults, round trip, hand-edited files, junk values, sound paths and failed
// saves, each in a fresh folder standing in for the executable's.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "config/Rs232c.h"
#include "config/Settings.h"

namespace {

// Every persisted value as "Field=value", in the order the file keeps them.
QStringList Snapshot()
{
    // The names here are the fields' names, without the underscores some keys carry in the file
    // (Parity__, CsvFile_, RemKey__). VerifyRegister is not in the list; it has a test of its own.
    return {
        "PortName=" + rs232c.PortName,
        "BaudRate=" + QString::number(rs232c.BaudRate),
        "ByteSize=" + QString::number(rs232c.ByteSize),
        "StopBits=" + QString::number(rs232c.StopBits),
        "Parity=" + rs232c.Parity,
        "SendHead=" + rs232c.SendHead,
        "SendDlmt=" + rs232c.SendDlmt,
        "RecvDlmt=" + rs232c.RecvDlmt,
        "RecvTout=" + QString::number(rs232c.RecvTout),
        "CsvFile=" + appSettings.CsvFile,
        "HexFile=" + appSettings.HexFile,
        "SndPath=" + appSettings.SndPath,
        "RemKey=" + QString::number(appSettings.RemKey),
    };
}

// Makes writing a file beyond a few bytes fail, as a full disk would, while the object lives.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // A write beyond the limit raises SIGXFSZ, which ends the process by default; with the
        // signal ignored the write just fails with an error, which is what the save has to cope
        // with.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit keeps its old value, because an
        // unprivileged process could not raise it again afterwards.
        const rlimit limit{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so the default action is not in force while the
        // small limit still applies.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

// Points the program's folder and settings file into a temporary folder and resets the global
// settings around each test, so that no test sees the values or files of another.
class SettingsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        SetAppFolder(dir_.path());
        SetSettingsFilePath(IniPath());
        ResetGlobals();
    }
    void TearDown() override
    {
        // An empty string brings back the default paths beside the executable, so later tests do
        // not use the folder that is about to be deleted.
        SetAppFolder(QString());
        SetSettingsFilePath(QString());
        ResetGlobals();
    }

    // Tests also call this between a save and a load: without it the values still in memory would
    // hide a load that read nothing.
    static void ResetGlobals()
    {
        rs232c = RS232C{};
        appSettings = AppSettings{};
        soundCues = SoundCues{};
    }

    QString IniPath() const { return dir_.filePath("vqx-tool.ini"); }
    QString SoundFolder() const { return dir_.path() + "/Sounds/"; }

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and
    // the calling test runs on with the failure recorded. The file is flushed and closed when f
    // goes out of scope.
    void WriteIni(const QByteArray& bytes, const QString& path = {}) const
    {
        QFile f(path.isEmpty() ? IniPath() : path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray ReadIni() const
    {
        QFile f(IniPath());
        // The marker text tells a file that is not there from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The FILE and REM sections as a save with the default values writes them.
    QByteArray DefaultFileTail() const
    {
        return "[FILE]\r\n"
               "CsvFile_=\r\n"
               "HexFile_=\r\n"
               "SndPath_=" +
               SoundFolder().toUtf8() +
               "\r\n"
               "[REM]\r\n"
               "RemKey__=27\r\n";
    }

    QTemporaryDir dir_;
};

TEST_F(SettingsTest, DefaultsWithoutAFile)
{
    // Both flags are set first so that the checks below show LoadSettings clearing them; they
    // describe the running port and are not stored.
    rs232c.portOpen = true;
    rs232c.recvRunning = true;
    LoadSettings();
    const QStringList expected = {
        "PortName=COM1", "BaudRate=115200", "ByteSize=8",    "StopBits=1",
        "Parity=NONE",   "SendHead=無し",   "SendDlmt=CRLF", "RecvDlmt=CRLF",
        "RecvTout=100",  "CsvFile=",        "HexFile=",      "SndPath=" + SoundFolder(),
        "RemKey=27",
    };
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_FALSE(rs232c.recvRunning);
    // Loading alone must not create the file; only a save does.
    EXPECT_FALSE(QFile::exists(IniPath()));
}

TEST_F(SettingsTest, FirstSaveCreatesAllKeysInThreeSections)
{
    LoadSettings();
    ASSERT_TRUE(SaveSettings());
    // The file starts without a byte order mark, uses CRLF line ends and holds the SendHead text
    // in UTF-8, written here as its six bytes.
    EXPECT_EQ(ReadIni(), "[COMPORT]\r\n"
                         "PortName=COM1\r\n"
                         "BaudRate=115200\r\n"
                         "ByteSize=8\r\n"
                         "StopBits=1\r\n"
                         "Parity__=NONE\r\n"
                         "SendHead=\xE7\x84\xA1\xE3\x81\x97\r\n"
                         "SendDlmt=CRLF\r\n"
                         "RecvDlmt=CRLF\r\n"
                         "RecvTout=100\r\n" +
                             DefaultFileTail());
}

TEST_F(SettingsTest, RoundTrip)
{
    LoadSettings();
    rs232c.PortName = "/dev/ttyUSB0";
    rs232c.BaudRate = 9600;
    rs232c.ByteSize = 7;
    rs232c.StopBits = 2;
    rs232c.Parity = "EVEN";
    rs232c.SendHead = "STX";
    rs232c.SendDlmt = "ETX";
    rs232c.RecvDlmt = "無し";
    // A negative timeout is stored and read back as it is, without clamping.
    rs232c.RecvTout = -250;
    appSettings.CsvFile = "/home/user/データ/表 ①.Csv";
    // The value contains an equals sign with spaces around it, so the line has to be split at the
    // first one only.
    appSettings.HexFile = "/fw/v2 = final.hex";
    appSettings.SndPath = "/opt/cues/";
    appSettings.RemKey = 70;
    const QStringList saved = Snapshot();
    ASSERT_TRUE(SaveSettings());

    // From here the values can only come from the file.
    ResetGlobals();
    LoadSettings();
    EXPECT_EQ(Snapshot(), saved);
    // The cue paths are not saved; loading builds them from SndPath and fixed file names.
    EXPECT_EQ(soundCues.soundNotify, "/opt/cues/snd_notify.wav");
}

// The check after a register is on by default and written only once it has been turned off, so a
// settings file of another installation keeps its keys.
TEST_F(SettingsTest, TheCheckAfterARegisterIsKeptOnceTurnedOff)
{
    LoadSettings();
    EXPECT_TRUE(appSettings.VerifyRegister);
    ASSERT_TRUE(SaveSettings());
    EXPECT_FALSE(ReadIni().contains("VerifyRegister"));

    appSettings.VerifyRegister = false;
    ASSERT_TRUE(SaveSettings());
    // The key is added at the end of the REM section, right after RemKey__.
    EXPECT_TRUE(ReadIni().contains("[REM]\r\nRemKey__=27\r\nVerifyRegister=0\r\n")) << ReadIni().constData();
    ResetGlobals();
    LoadSettings();
    EXPECT_FALSE(appSettings.VerifyRegister);

    appSettings.VerifyRegister = true;
    ASSERT_TRUE(SaveSettings());
    // Once the key is in the file it is updated even when the value equals the default; removing
    // it is not part of a save.
    EXPECT_TRUE(ReadIni().contains("VerifyRegister=1")) << "turned on again, the key stays";
    ResetGlobals();
    LoadSettings();
    EXPECT_TRUE(appSettings.VerifyRegister);
}

TEST_F(SettingsTest, HandEditedFileKeepsForeignLinesInPlace)
{
    // The section and key names are in lower case to show that they are matched without regard to
    // case and keep their spelling when saved.
    WriteIni("; written by hand\r\n"
             "[Window]\r\n"
             "Left=10\r\n"
             "[comport]\r\n"
             "portname=COM5\r\n"
             "; keep me\r\n"
             "\r\n");
    LoadSettings();
    EXPECT_EQ(rs232c.PortName, "COM5");
    ASSERT_TRUE(SaveSettings());
    // Missing keys go in after the section's last key line, before the closing comment and blank
    // line. The FILE and REM sections do not exist yet and are appended at the end.
    EXPECT_EQ(ReadIni(), "; written by hand\r\n"
                         "[Window]\r\n"
                         "Left=10\r\n"
                         "[comport]\r\n"
                         "portname=COM5\r\n"
                         "BaudRate=115200\r\n"
                         "ByteSize=8\r\n"
                         "StopBits=1\r\n"
                         "Parity__=NONE\r\n"
                         "SendHead=\xE7\x84\xA1\xE3\x81\x97\r\n"
                         "SendDlmt=CRLF\r\n"
                         "RecvDlmt=CRLF\r\n"
                         "RecvTout=100\r\n"
                         "; keep me\r\n"
                         "\r\n" +
                             DefaultFileTail());
}

// A file shared with other programs: their lines, in encodings and line ends this program does not
// write, come back byte for byte, and so do the tool's own lines whose values did not change.
TEST_F(SettingsTest, SaveKeepsTheBytesOfLinesItDoesNotChange)
{
    // Lines added to a file that uses bare LF must end in LF too, so the expected tail is
    // converted.
    QByteArray lfTail = DefaultFileTail();
    lfTail.replace("\r\n", "\n");
    struct Case
    {
        const char* name;
        QByteArray file;
        QByteArray saved;
    };
    // In the second file SendHead and RecvTout already stand in the section, so they stay first
    // and the missing keys follow them in the usual order, starting with PortName. The sections
    // after it keep their place.
    const Case cases[] = {
        {"Latin-1 section of another program",
         "[Other]\nOwner=M\xFCller \xE9t\xE9\n[COMPORT]\nPortName=COM4\n",
         "[Other]\nOwner=M\xFCller \xE9t\xE9\n[COMPORT]\nPortName=COM4\nBaudRate=115200\nByteSize=8\n"
         "StopBits=1\nParity__=NONE\nSendHead=\xE7\x84\xA1\xE3\x81\x97\nSendDlmt=CRLF\nRecvDlmt=CRLF\n"
         "RecvTout=100\n" +
             lfTail},
        {"code page 932 file from Windows",
         "[COMPORT]\r\nSendHead=\x96\xB3\x82\xB5\r\nRecvTout=100\r\n[Owner]\r\nName=\x8E\x52\x93\x63\r\n"
         "[FILE]\r\nCsvFile_=C:\\\x83\x66\x81\x5B\x83\x5E\\a.Csv\r\n",
         "[COMPORT]\r\nSendHead=\x96\xB3\x82\xB5\r\nRecvTout=100\r\nPortName=COM1\r\nBaudRate=115200\r\n"
         "ByteSize=8\r\nStopBits=1\r\nParity__=NONE\r\nSendDlmt=CRLF\r\nRecvDlmt=CRLF\r\n"
         "[Owner]\r\nName=\x8E\x52\x93\x63\r\n"
         "[FILE]\r\nCsvFile_=C:\\\x83\x66\x81\x5B\x83\x5E\\a.Csv\r\nHexFile_=\r\nSndPath_=" +
             SoundFolder().toUtf8() + "\r\n[REM]\r\nRemKey__=27\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.file);
        ResetGlobals();
        LoadSettings();
        ASSERT_TRUE(SaveSettings());
        EXPECT_EQ(ReadIni(), c.saved);
    }
    // The globals still hold the second file's values here: its code page 932 bytes were read as
    // proper text although they were written back unchanged.
    EXPECT_EQ(rs232c.SendHead, QStringLiteral("無し"));
    EXPECT_EQ(appSettings.CsvFile, QStringLiteral("C:\\データ\\a.Csv"));
}

TEST_F(SettingsTest, StoredTextsAndJunkNumbers)
{
    struct Case
    {
        const char* file;
        const char* expected; // entry of Snapshot()
    };
    // A number that does not parse as a whole falls back to its default: 2147483648 is one more
    // than an int holds, and "9600 baud" has text after the digits. One that parses is taken
    // without a range check, such as 12345 or -1. Both $ and 0x mark hexadecimal, so 0x46 is 4 *
    // 16 + 6 = 70. Texts are kept as written, apart from spaces around them, and an empty SendHead
    // stays empty.
    const Case cases[] = {
        {"[COMPORT]\nRecvTout=abc", "RecvTout=100"},
        {"[COMPORT]\nRecvTout=", "RecvTout=100"},
        {"[COMPORT]\nRecvTout=2147483648", "RecvTout=100"},
        {"[COMPORT]\nBaudRate=9600 baud", "BaudRate=115200"},
        {"[COMPORT]\nBaudRate=12345", "BaudRate=12345"},
        {"[COMPORT]\nByteSize=$7", "ByteSize=7"},
        {"[COMPORT]\nStopBits=-1", "StopBits=-1"},
        {"[COMPORT]\nParity__=NON", "Parity=NON"},
        {"[COMPORT]\nParity__=NONE", "Parity=NONE"},
        {"[COMPORT]\nParity__=odd", "Parity=odd"},
        {"[COMPORT]\nSendHead=", "SendHead="},
        {"[REM]\nRemKey__=0x46", "RemKey=70"},
        {"[REM]\nRemKey__=seventy", "RemKey=27"},
        {"[FILE]\nHexFile_=  /fw/a.hex  ", "HexFile=/fw/a.hex"},
    };
    for (const Case& c : cases) {
        WriteIni(c.file);
        ResetGlobals();
        LoadSettings();
        const QString expected = QString::fromUtf8(c.expected);
        // Only the entry under test is looked for; the other fields hold their defaults.
        EXPECT_TRUE(Snapshot().contains(expected)) << c.file << " -> " << Snapshot().join(", ").toStdString();
    }
}

TEST_F(SettingsTest, SoundPathsFollowTheSoundFolder)
{
    struct Case
    {
        QByteArray file;
        QString folder; // expected SndPath; cue paths are it plus the file name
    };
    const Case cases[] = {
        {"", SoundFolder()},
        {"[FILE]\r\nSndPath_=/opt/snd/\r\n", "/opt/snd/"},
        {"[FILE]\r\nSndPath_=/opt/snd\r\n", "/opt/snd"}, // no separator is added
    };
    for (const Case& c : cases) {
        // The first case needs the file to be absent, and without this a file from an earlier
        // round would still be read.
        QFile::remove(IniPath());
        if (!c.file.isEmpty())
            WriteIni(c.file);
        ResetGlobals();
        LoadSettings();
        EXPECT_EQ(appSettings.SndPath, c.folder);
        // soundFailure has no file of its own and shares snd_chord.wav with soundChord.
        const std::pair<QString, const char*> cues[] = {
            {soundCues.soundAction, "snd_action.wav"},       {soundCues.soundChord, "snd_chord.wav"},
            {soundCues.soundChimes, "snd_chimes.wav"},       {soundCues.soundNotify, "snd_notify.wav"},
            {soundCues.soundChimesW10, "snd_chimesW10.wav"}, {soundCues.soundFailure, "snd_chord.wav"},
        };
        for (const auto& [path, name] : cues)
            EXPECT_EQ(path, c.folder + name);
    }
}

TEST_F(SettingsTest, FailedSaveChangesNothing)
{
    const QByteArray oldFile = "[COMPORT]\r\nPortName=COM7\r\n[Other]\r\nkeep=yes\r\n";
    WriteIni(oldFile);
    // A regular file used as a parent folder makes the path below impossible to create, even for
    // root, whom permission bits would not stop.
    WriteIni("a regular file", dir_.filePath("notafolder"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    LoadSettings();
    // Changed after loading, so the save has something new to write and a partly written file
    // would differ from the old one.
    rs232c.BaudRate = 38400;
    appSettings.CsvFile = "/new.Csv";
    const QStringList before = Snapshot();
    // Listing the folder before and after also catches a temporary file left behind by a failed
    // save.
    const QStringList filesBefore = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    struct Case
    {
        const char* name;
        QString path;
        bool fullDisk;
    };
    const Case cases[] = {
        {"settings path is a folder", dir_.filePath("folder.ini"), false},
        {"parent is a regular file", dir_.filePath("notafolder/vqx-tool.ini"), false},
        {"write fails part way", IniPath(), true},
    };
    for (const Case& c : cases) {
        SetSettingsFilePath(c.path);
        std::optional<FileSizeLimit> limit;
        // 16 bytes is less than the settings take, so the write starts and then fails.
        if (c.fullDisk)
            limit.emplace(16);
        const bool saved = SaveSettings();
        // Lifted before the checks, since the limit holds for the whole process and would also cut
        // off test output that goes to a file.
        limit.reset();
        EXPECT_FALSE(saved) << c.name;
        EXPECT_EQ(Snapshot(), before) << c.name;
    }
    EXPECT_EQ(ReadIni(), oldFile);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);

    SetSettingsFilePath(IniPath());
    ASSERT_TRUE(SaveSettings()); // the same values save once the disk is fine again
    EXPECT_TRUE(ReadIni().contains("BaudRate=38400\r\n"));
    // The foreign section stays where it was, and the sections the file lacked follow it.
    EXPECT_TRUE(
        ReadIni().endsWith("[Other]\r\nkeep=yes\r\n[FILE]\r\nCsvFile_=/new.Csv\r\nHexFile_=\r\nSndPath_=" +
                           SoundFolder().toUtf8() + "\r\n[REM]\r\nRemKey__=27\r\n"));
}

TEST(SettingsPaths, DefaultsSitBesideTheExecutable)
{
    // Empty strings remove any override, which makes both getters fall back to the executable's
    // own location.
    SetAppFolder(QString());
    SetSettingsFilePath(QString());
    // The test program has no extension, as executables on Linux usually have none.
    EXPECT_EQ(SettingsFilePath(), QCoreApplication::applicationFilePath() + ".ini");
    EXPECT_EQ(AppFolder(), QCoreApplication::applicationDirPath() + "/");
}

} // namespace
