// Where the files live: beside the executable in portable use, in the XDG folders when installed
// read-only; the choice as a table, then against real folders and the real environment.
#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/AppPaths.h"

namespace {

TEST(AppPaths, ChoiceAndNames)
{
    struct Case
    {
        const char* name;
        AppPathInputs inputs;
        AppPaths expected;
    };
    const QString config = QStringLiteral("/home/ann/.config");
    const QString data = QStringLiteral("/home/ann/.local/share");
    const Case cases[] = {
        {"writable folder: beside the executable",
         {"/home/ann/vqx/vqx-tool", false, true, config, data},
         {true, "/home/ann/vqx/vqx-tool.ini", "/home/ann/vqx/", "/home/ann/vqx/Sounds/"}},
        {"settings file beside a read-only executable: still portable",
         {"/media/stick/vqx-tool", true, false, config, data},
         {true, "/media/stick/vqx-tool.ini", "/media/stick/", "/media/stick/Sounds/"}},
        {"settings beside and writable",
         {"/home/ann/vqx/vqx-tool-plnw", true, true, config, data},
         {true, "/home/ann/vqx/vqx-tool-plnw.ini", "/home/ann/vqx/", "/home/ann/vqx/Sounds/"}},
        {"installed under /usr",
         {"/usr/bin/vqx-tool", false, false, config, data},
         {false, "/home/ann/.config/vqx-tool/vqx-tool.ini", "/home/ann/.local/share/vqx-tool/",
          "/usr/share/vqx-tool/Sounds/"}},
        {"the second tool under /opt keeps its own files, shares the sounds",
         {"/opt/vqx/bin/vqx-tool-plnw", false, false, "/cfg/", "/dat/"},
         {false, "/cfg/vqx-tool-plnw/vqx-tool-plnw.ini", "/dat/vqx-tool-plnw/",
          "/opt/vqx/share/vqx-tool/Sounds/"}},
        {"an extension is not part of the name",
         {"/usr/local/bin/vqx-tool.bin", false, false, config, data},
         {false, "/home/ann/.config/vqx-tool/vqx-tool.ini", "/home/ann/.local/share/vqx-tool/",
          "/usr/local/share/vqx-tool/Sounds/"}},
        {"portable with an extension",
         {"/srv/vqx/vqx-tool.bin", false, true, config, data},
         {true, "/srv/vqx/vqx-tool.ini", "/srv/vqx/", "/srv/vqx/Sounds/"}},
    };
    for (const Case& c : cases) {
        const AppPaths got = ResolveAppPaths(c.inputs);
        EXPECT_EQ(got.portable, c.expected.portable) << c.name;
        EXPECT_EQ(got.settingsFile, c.expected.settingsFile) << c.name;
        EXPECT_EQ(got.dataFolder, c.expected.dataFolder) << c.name;
        EXPECT_EQ(got.soundFolder, c.expected.soundFolder) << c.name;
    }
}

// Sets or clears an environment variable while it lives.
class ScopedEnv
{
  public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<QByteArray> old_;
};

TEST(AppPaths, XdgFoldersFromTheEnvironment)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> configHome;
        std::optional<QByteArray> dataHome;
        QString expectedConfig;
        QString expectedData;
    };
    const Case cases[] = {
        {"unset: under home", std::nullopt, std::nullopt, "/home/ann/.config", "/home/ann/.local/share"},
        {"set", QByteArray("/x/conf"), QByteArray("/x/data/"), "/x/conf", "/x/data"},
        {"empty: under home", QByteArray(""), QByteArray(""), "/home/ann/.config", "/home/ann/.local/share"},
        {"relative: ignored", QByteArray("conf"), QByteArray("./data"), "/home/ann/.config",
         "/home/ann/.local/share"},
    };
    for (const Case& c : cases) {
        const ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        const ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        const AppPathInputs inputs = ProbeAppPathInputs("/usr/bin/vqx-tool", "/home/ann");
        EXPECT_EQ(inputs.configHome, c.expectedConfig) << c.name;
        EXPECT_EQ(inputs.dataHome, c.expectedData) << c.name;
    }
}

class AppPathsFolderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath("bin"));
    }
    void TearDown() override { chmod(QFile::encodeName(Bin()).constData(), 0755); }

    QString Bin() const { return dir_.filePath("bin"); }
    QString Exe() const { return dir_.filePath("bin/vqx-tool"); }
    void MakeBinReadOnly() const { ASSERT_EQ(chmod(QFile::encodeName(Bin()).constData(), 0555), 0); }

    QTemporaryDir dir_;
    const ScopedEnv config_{"XDG_CONFIG_HOME", dir_.filePath("home/config").toUtf8()};
    const ScopedEnv data_{"XDG_DATA_HOME", dir_.filePath("home/data").toUtf8()};
};

TEST_F(AppPathsFolderTest, WritableFolderKeepsEverythingBesideTheExecutable)
{
    const AppPaths paths = ResolveAppPaths(ProbeAppPathInputs(Exe(), dir_.filePath("home")));
    EXPECT_TRUE(paths.portable);
    EXPECT_EQ(paths.settingsFile, Bin() + "/vqx-tool.ini");
    EXPECT_EQ(paths.dataFolder, Bin() + "/");
    EXPECT_TRUE(PrepareAppFolders(paths));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("home"))); // portable use creates nothing
}

TEST_F(AppPathsFolderTest, ReadOnlyFolderMovesToTheXdgFolders)
{
    MakeBinReadOnly();
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder, so no folder is read-only here";
    const AppPaths paths = ResolveAppPaths(ProbeAppPathInputs(Exe(), dir_.filePath("home")));
    EXPECT_FALSE(paths.portable);
    EXPECT_EQ(paths.settingsFile, dir_.filePath("home/config/vqx-tool/vqx-tool.ini"));
    EXPECT_EQ(paths.dataFolder, dir_.filePath("home/data/vqx-tool/"));
    EXPECT_EQ(paths.soundFolder, dir_.filePath("share/vqx-tool/Sounds/"));

    ASSERT_TRUE(PrepareAppFolders(paths));
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/config/vqx-tool")).isDir());
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/data/vqx-tool/Dat")).isDir());
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/data/vqx-tool/Hex")).isDir());
    EXPECT_EQ(QDir(Bin()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(AppPathsFolderTest, SettingsFileBesideAReadOnlyExecutableWins)
{
    QFile ini(Bin() + "/vqx-tool.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();
    MakeBinReadOnly();
    const AppPathInputs inputs = ProbeAppPathInputs(Exe(), dir_.filePath("home"));
    EXPECT_TRUE(inputs.settingsBeside);
    const AppPaths paths = ResolveAppPaths(inputs);
    EXPECT_TRUE(paths.portable);
    EXPECT_EQ(paths.settingsFile, Bin() + "/vqx-tool.ini");
}

TEST_F(AppPathsFolderTest, FoldersThatCannotBeMadeAreReported)
{
    // The data home is a regular file: nothing can be created below it.
    QFile blocker(dir_.filePath("home/data"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("home"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppPathInputs inputs = ProbeAppPathInputs(Exe(), dir_.filePath("home"));
    inputs.folderWritable = false;
    const AppPaths paths = ResolveAppPaths(inputs);
    EXPECT_FALSE(PrepareAppFolders(paths));
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/config/vqx-tool")).isDir()); // what could be made, was
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/data")).isFile());
}

} // namespace
