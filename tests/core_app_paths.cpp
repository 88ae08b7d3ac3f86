// Where the files live: beside the executable in portable use, in the XDG folders when the installed
// share folder is there; the choice as a table, then against real folders and the real environment.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/AppPaths.h"

namespace {

// Both flags are given by hand here instead of being probed, so the table covers the choice alone.
// Portable use follows when there is no share folder or when a settings file lies beside the
// executable.
TEST(AppPaths, ChoiceAndNames)
{
    struct Case
    {
        const char* name;
        AppPathInputs inputs;
        // Filled in the order portable, settings file, data folder, sound folder. The folders are
        // expected with a slash at the end, so a file name can be appended directly.
        AppPaths expected;
    };
    const QString config = QStringLiteral("/home/ann/.config");
    const QString data = QStringLiteral("/home/ann/.local/share");
    // Inputs: executable, settings file beside it, installed share folder, XDG config, XDG data.
    const Case cases[] = {
        {"no share folder (a build folder): beside the executable",
         {"/home/ann/vqx/build/vqx-tool", false, false, config, data},
         {true, "/home/ann/vqx/build/vqx-tool.ini", "/home/ann/vqx/build/", "/home/ann/vqx/build/Sounds/"}},
        {"no share folder, settings beside",
         {"/media/stick/vqx-tool", true, false, config, data},
         {true, "/media/stick/vqx-tool.ini", "/media/stick/", "/media/stick/Sounds/"}},
        {"share folder, but a settings file beside the executable wins",
         {"/media/stick/bin/vqx-tool-plnw", true, true, config, data},
         {true, "/media/stick/bin/vqx-tool-plnw.ini", "/media/stick/bin/", "/media/stick/bin/Sounds/"}},
        {"installed under /usr",
         {"/usr/bin/vqx-tool", false, true, config, data},
         {false, "/home/ann/.config/vqx-tool/vqx-tool.ini", "/home/ann/.local/share/vqx-tool/",
          "/usr/share/vqx-tool/Sounds/"}},
        {"installed under ~/.local: data and sounds side by side in the same folder",
         {"/home/ann/.local/bin/vqx-tool", false, true, config, data},
         {false, "/home/ann/.config/vqx-tool/vqx-tool.ini", "/home/ann/.local/share/vqx-tool/",
          "/home/ann/.local/share/vqx-tool/Sounds/"}},
        {"the second tool under /opt keeps its own files, shares the sounds",
         {"/opt/vqx/bin/vqx-tool-plnw", false, true, "/cfg/", "/dat/"},
         {false, "/cfg/vqx-tool-plnw/vqx-tool-plnw.ini", "/dat/vqx-tool-plnw/",
          "/opt/vqx/share/vqx-tool/Sounds/"}},
        {"an extension is not part of the name",
         {"/usr/local/bin/vqx-tool.bin", false, true, config, data},
         {false, "/home/ann/.config/vqx-tool/vqx-tool.ini", "/home/ann/.local/share/vqx-tool/",
          "/usr/local/share/vqx-tool/Sounds/"}},
        {"portable with an extension",
         {"/srv/vqx/vqx-tool.bin", false, false, config, data},
         {true, "/srv/vqx/vqx-tool.ini", "/srv/vqx/", "/srv/vqx/Sounds/"}},
    };
    for (const Case& c : cases) {
        // The settings file and the data folder take the executable's name without its extension,
        // while the installed sounds stay under the fixed name vqx-tool. So
        // /opt/vqx/bin/vqx-tool-plnw gets /cfg/vqx-tool-plnw/ for its settings but
        // /opt/vqx/share/vqx-tool/Sounds/ for its sounds. A base folder given with a final slash,
        // like "/cfg/", must not lead to a doubled one.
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
    // Keeps the pointer and not a copy of the name, so the name must outlive the object; the tests
    // pass string literals. A value of nullopt clears the variable, whereas an empty one sets it
    // to nothing.
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name)
    {
        // The old value has to be read before it is overwritten below. Asking whether the variable
        // is set keeps "set but empty" apart from "unset", so the destructor can bring back
        // either.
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
    // A copy would restore the variable a second time, possibly after someone else had changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    // Empty when the variable was not set before.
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
        // Both guards end with each pass of the loop, so no case sees the variables of the one
        // before it.
        const ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        const ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        // The home folder is passed in, which keeps the result free of the real user's home. From
        // "/x/data/" the probe is expected to drop the final slash.
        const AppPathInputs inputs = ProbeAppPathInputs("/usr/bin/vqx-tool", "/home/ann");
        EXPECT_EQ(inputs.configHome, c.expectedConfig) << c.name;
        EXPECT_EQ(inputs.dataHome, c.expectedData) << c.name;
    }
}

// Lays out a temporary folder like an install prefix, with bin/ for the executable and share/ when
// a test asks for it, and points both XDG variables below its home/.
class AppPathsFolderTest : public ::testing::Test
{
  protected:
    // The members are built before this runs, so the environment is already set. Just bin/ is
    // made; home/ is left out on purpose, because a test checks that portable use does not create
    // it.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath("bin"));
    }

    QString Bin() const { return dir_.filePath("bin"); }
    // Only a path: no executable is put there, as the probe works from the name and the folders
    // around it.
    QString Exe() const { return dir_.filePath("bin/vqx-tool"); }
    QString Home() const { return dir_.filePath("home"); }
    void MakeShareFolder() const { ASSERT_TRUE(QDir(dir_.path()).mkpath("share/vqx-tool/Sounds")); }

    // Must stay above the two guards, whose initial values are built from it. Members are
    // destroyed in reverse order, so the environment is restored before the folder is removed.
    QTemporaryDir dir_;
    const ScopedEnv config_{"XDG_CONFIG_HOME", dir_.filePath("home/config").toUtf8()};
    const ScopedEnv data_{"XDG_DATA_HOME", dir_.filePath("home/data").toUtf8()};
};

// The layout decides, whatever the permissions: each case on real folders, once with the
// executable's folder writable and once read-only (which root may write all the same).
TEST(AppPathsLayout, ShareFolderAndSettingsFileDecide)
{
    // What lies at share/: nothing, the full share/vqx-tool/ folder, a share/ holding just another
    // program's folder, or a plain file where the vqx-tool folder would be.
    enum class Share { None, Folder, OnlyShare, File };
    struct Case
    {
        const char* name;
        Share share;
        bool settingsBeside;
        bool expectedShare;
        bool expectedPortable;
    };
    // Cleared so that the settings path falls back to .config below the home folder passed in. The
    // data home is not compared in this test, so its variable is left alone.
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const Case cases[] = {
        {"nothing beside: portable", Share::None, false, false, true},
        {"settings beside, no share folder: portable", Share::None, true, false, true},
        {"share folder: installed", Share::Folder, false, true, false},
        {"share folder and settings beside: the settings file wins", Share::Folder, true, true, true},
        {"share/ without vqx-tool/: portable", Share::OnlyShare, false, false, true},
        {"share/vqx-tool a plain file: portable", Share::File, false, false, true},
    };
    for (const Case& c : cases) {
        for (const bool readOnly : {false, true}) {
            const std::string label = std::string(c.name) + (readOnly ? ", read-only bin" : ", writable bin");
            // A new folder for every pass, so neither files nor permissions carry over.
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QDir root(dir.path());
            ASSERT_TRUE(root.mkpath("bin"));
            if (c.share == Share::Folder) {
                ASSERT_TRUE(root.mkpath("share/vqx-tool/Sounds"));
            }
            if (c.share == Share::OnlyShare) {
                ASSERT_TRUE(root.mkpath("share/other"));
            }
            if (c.share == Share::File) {
                ASSERT_TRUE(root.mkpath("share"));
                // Opening for writing creates the file, and it is closed when the block ends. The
                // name exists but is no folder, so it must not count as an installed share.
                QFile file(dir.filePath("share/vqx-tool"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
            if (c.settingsBeside) {
                QFile ini(dir.filePath("bin/vqx-tool.ini"));
                ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            }
            const QByteArray bin = QFile::encodeName(dir.filePath("bin"));
            // 0555 takes the write permission away from everyone but keeps the folder readable and
            // searchable. The settings file has to be created before this, since a read-only
            // folder takes no new files from an ordinary user.
            ASSERT_EQ(chmod(bin.constData(), readOnly ? 0555 : 0755), 0);

            const AppPathInputs inputs =
                ProbeAppPathInputs(dir.filePath("bin/vqx-tool"), dir.filePath("home"));
            // Restored right after the probe and before any check, because the temporary folder
            // could not delete a settings file inside a read-only bin/.
            chmod(bin.constData(), 0755);
            EXPECT_EQ(inputs.settingsBeside, c.settingsBeside) << label;
            // The probe reports the share folder even when a settings file beside the executable
            // overrules it; the choice is made in ResolveAppPaths.
            EXPECT_EQ(inputs.installedShare, c.expectedShare) << label;
            const AppPaths paths = ResolveAppPaths(inputs);
            EXPECT_EQ(paths.portable, c.expectedPortable) << label;
            EXPECT_EQ(paths.settingsFile, c.expectedPortable
                                              ? dir.filePath("bin/vqx-tool.ini")
                                              : dir.filePath("home/.config/vqx-tool/vqx-tool.ini"))
                << label;
        }
    }
}

TEST_F(AppPathsFolderTest, WithoutShareFolderEverythingStaysBesideTheExecutable)
{
    const AppPaths paths = ResolveAppPaths(ProbeAppPathInputs(Exe(), Home()));
    EXPECT_TRUE(paths.portable);
    EXPECT_EQ(paths.settingsFile, Bin() + "/vqx-tool.ini");
    EXPECT_EQ(paths.dataFolder, Bin() + "/");
    EXPECT_EQ(paths.soundFolder, Bin() + "/Sounds/");
    // Having nothing to create counts as success.
    EXPECT_TRUE(PrepareAppFolders(paths));
    EXPECT_FALSE(QFileInfo::exists(Home())); // portable use creates nothing
}

TEST_F(AppPathsFolderTest, ShareFolderMovesTheFilesToTheXdgFolders)
{
    MakeShareFolder();
    const AppPaths paths = ResolveAppPaths(ProbeAppPathInputs(Exe(), Home()));
    EXPECT_FALSE(paths.portable);
    // The folder is home/config without a dot, which shows that the path came from the variable
    // and not from the fallback below home.
    EXPECT_EQ(paths.settingsFile, dir_.filePath("home/config/vqx-tool/vqx-tool.ini"));
    EXPECT_EQ(paths.dataFolder, dir_.filePath("home/data/vqx-tool/"));
    EXPECT_EQ(paths.soundFolder, dir_.filePath("share/vqx-tool/Sounds/"));

    ASSERT_TRUE(PrepareAppFolders(paths));
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/config/vqx-tool")).isDir());
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/data/vqx-tool/Dat")).isDir());
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/data/vqx-tool/Hex")).isDir());
    // An installed tool must leave nothing beside its executable.
    EXPECT_EQ(QDir(Bin()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(AppPathsFolderTest, FoldersThatCannotBeMadeAreReported)
{
    MakeShareFolder();
    // The data home is a regular file: nothing can be created below it.
    QFile blocker(dir_.filePath("home/data"));
    // The parent folder must exist before the file can be opened; constructing the QFile above
    // only stored its name.
    ASSERT_TRUE(QDir(dir_.path()).mkpath("home"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const AppPaths paths = ResolveAppPaths(ProbeAppPathInputs(Exe(), Home()));
    ASSERT_FALSE(paths.portable);
    // One folder that fails makes the whole result false, but it does not keep the settings folder
    // from being made.
    EXPECT_FALSE(PrepareAppFolders(paths));
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/config/vqx-tool")).isDir()); // what could be made, was
    // The file in the way is neither removed nor turned into a folder.
    EXPECT_TRUE(QFileInfo(dir_.filePath("home/data")).isFile());
}

} // namespace
