// The two ways the tool replaces a file (a whole file, and a profile file key by key) in a
// read-only folder and on a full disk: false with a reason, the previous file byte for byte, no
// temporary file left behind.

#include <functional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "base/AtomicFile.h"
#include "base/IniFile.h"
#include "support/FailingFolder.h"

namespace {

const QByteArray kPrevious = "[COMPORT]\r\nPortName=COM3\r\n; the previous file\r\n";

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(NoDataLost, FailedReplacementKeepsThePreviousFile)
{
    struct Writer
    {
        const char* name;
        std::function<bool(const QString& path, const QString& text, QString* error)> write;
    };
    const Writer writers[] = {
        {"whole file", [](const QString& path, const QString& text,
                          QString* error) { return WriteFileAtomically(path, text.toLatin1(), error); }},
        {"profile file",
         [](const QString& path, const QString& text, QString* error) {
             IniFile ini(path);
             ini.WriteString(QStringLiteral("COMPORT"), QStringLiteral("PortName"), text);
             return ini.UpdateFile(error);
         }},
    };
    // A text that a write buffer holds until the file is closed, and one that goes out at once.
    const QString texts[] = {QStringLiteral("COM4"), QString(100000, QLatin1Char('x'))};
    for (const WriteFailure failure : {WriteFailure::ReadOnlyFolder, WriteFailure::FullDisk}) {
        for (const Writer& writer : writers) {
            for (const QString& text : texts) {
                SCOPED_TRACE(std::string(writer.name) + ", " + std::to_string(text.size()) + " characters, " +
                             WriteFailureName(failure));
                FailingFolder folder;
                const QString path = folder.FilePath(QStringLiteral("kept.ini"));
                ASSERT_TRUE(WriteFileAtomically(path, kPrevious));
                if (!folder.Arm(failure))
                    GTEST_SKIP() << "cannot make a " << WriteFailureName(failure) << ": "
                                 << qPrintable(folder.Problem());
                SCOPED_TRACE(qPrintable(folder.Method()));
                QString error;
                const bool written = writer.write(path, text, &error);
                folder.Disarm();
                EXPECT_FALSE(written);
                EXPECT_FALSE(error.isEmpty());
                EXPECT_EQ(ReadBytes(path), kPrevious);
                EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ini"});
            }
        }
    }
}
