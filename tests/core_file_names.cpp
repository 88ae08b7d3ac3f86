// Paths of the table and layout files: extensions, file name parts, and finding a file beside
// another in any letter case.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "editor/FileNames.h"

namespace {

TEST(FileNamesTest, ExtensionsAndNameParts)
{
    const struct
    {
        const char* path;
        const char* changed; // extension ".VQX"
        const char* name;
    } cases[] = {
        {"/d/x.Csv", "/d/x.VQX", "x.Csv"},
        {"/d/x", "/d/x.VQX", "x"},
        {"/d.e/x", "/d.e/x.VQX", "x"},
        {"C:\\Dat\\t.Csv", "C:\\Dat\\t.VQX", "t.Csv"},
        {"", ".VQX", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChangeFileExt(QString::fromLatin1(c.path), QStringLiteral(".VQX")),
                  QLatin1String(c.changed));
        EXPECT_EQ(FileNamePart(QString::fromLatin1(c.path)), QLatin1String(c.name));
    }
}

class FindFileAnyCaseTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    void Touch(const QString& name)
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir;
};

TEST_F(FindFileAnyCaseTest, ExactNameFirstThenAnyCase)
{
    Touch("lower.vqx");
    Touch("Both.VQX");
    Touch("both.vqx");
    Touch("exact.VQX");
    Touch("exact.vqx");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.vqx"));

    EXPECT_EQ(FindFileAnyCase(Path("lower.VQX")), Path("lower.vqx"));
    EXPECT_EQ(LayoutPathBeside(Path("lower.Csv")), Path("lower.vqx"));
    EXPECT_EQ(LayoutPathBeside(Path("LOWER.csv")), Path("lower.vqx"));
    // Several matches: the first name in code-unit order, upper case before lower case.
    EXPECT_EQ(FindFileAnyCase(Path("bOTH.Vqx")), Path("Both.VQX"));
    EXPECT_EQ(FindFileAnyCase(Path("exact.vqx")), Path("exact.vqx"));
    // Only files count; without a match the path stays as given.
    EXPECT_EQ(FindFileAnyCase(Path("folder.VQX")), Path("folder.VQX"));
    EXPECT_EQ(FindFileAnyCase(Path("missing.VQX")), Path("missing.VQX"));
    EXPECT_EQ(FindFileAnyCase(Path("no-such-folder/x.VQX")), Path("no-such-folder/x.VQX"));
    EXPECT_EQ(FindFileAnyCase(QString()), QString());
}

} // namespace
