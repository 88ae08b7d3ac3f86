// Round trip of the settings file: IniFile keeps every byte of a file it only reads and writes back,
// a key written reads back as that value (line breaks as blanks, trimmed as every value is read),
// before and after the file is written and loaded again, and a write changes only the key's own
// line (or adds the key, and its section when there is none) while every other line keeps its
// bytes; a last line without a line end may gain one.
//
// The input's first line holds up to four writes "section|key|value", separated by tabs; the
// rest of the input is the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "fuzz/RoundTripChecks.h"
#include "base/IniFile.h"

namespace {

constexpr int kMaxWrites = 4;

struct Write
{
    QString section;
    QString key;
    QString value;
    bool checked = false; // the names are ones a key line can carry, so the value must read back
};

bool HasLineBreak(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// Names as the tool uses them: no blanks around them, and nothing that makes the
// line another kind of line ("[" or a comment at the start, "=" in a key, "]" in a section).
bool UsableSection(const QString& name)
{
    return !name.isEmpty() && name == name.trimmed() && !name.contains(u']');
}

bool UsableKey(const QString& name)
{
    return !name.isEmpty() && name == name.trimmed() && !name.contains(u'=') && !name.startsWith(u';') &&
           !name.startsWith(u'#') && !name.startsWith(u'[');
}

QString ReadBack(QString value)
{
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value.trimmed();
}

std::vector<Write> ParseWrites(const QByteArray& line)
{
    std::vector<Write> writes;
    for (const QByteArray& piece : line.split('\t')) {
        if (static_cast<int>(writes.size()) == kMaxWrites)
            break;
        const QList<QByteArray> parts = piece.split('|');
        if (parts.size() < 3)
            continue;
        Write write{QString::fromUtf8(parts[0]), QString::fromUtf8(parts[1]),
                    QString::fromUtf8(piece.mid(parts[0].size() + parts[1].size() + 2))};
        // The tool's names are fixed texts: a name with a line break in it is never written.
        if (HasLineBreak(write.section) || HasLineBreak(write.key))
            continue;
        write.checked = UsableSection(write.section) && UsableKey(write.key);
        writes.push_back(write);
    }
    return writes;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        FailCheck("the written file cannot be opened");
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        FailCheck("the input file cannot be written");
}

// Lines up to and including their LF.
QList<QByteArray> LinesOf(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', begin);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        lines.append(bytes.mid(begin, end - begin));
        begin = end;
    }
    return lines;
}

QByteArray EndOf(const QByteArray& line)
{
    if (line.endsWith("\r\n"))
        return "\r\n";
    return line.endsWith('\n') ? "\n" : "";
}

// A write's change: the lines before and after the changed part are the old ones, and the changed
// part is one line replaced (keeping its line end), or one or two lines added, after the old last
// line gained a line end if it had none.
void CheckOnlyKeyLineChanged(const QByteArray& before, const QByteArray& after)
{
    const QList<QByteArray> a = LinesOf(before);
    const QList<QByteArray> b = LinesOf(after);
    qsizetype prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const qsizetype removed = a.size() - prefix - suffix;
    const qsizetype added = b.size() - prefix - suffix;
    if (removed == 0 && added == 0)
        return;
    if (removed == 0 && (added == 1 || added == 2))
        return;
    if (removed == 1 && added == 1) {
        if (EndOf(a[prefix]) != EndOf(b[prefix]))
            FailCheck("a replaced key line lost its line end", static_cast<int>(prefix) + 1);
        return;
    }
    // The old last line without a line end gains one (a CR it ended with stays before it).
    const QByteArray gained = b[prefix].mid(a[prefix].size());
    if (removed == 1 && (added == 2 || added == 3) && EndOf(a[prefix]).isEmpty() && suffix == 0 &&
        b[prefix].startsWith(a[prefix]) && (gained == "\n" || gained == "\r\n"))
        return;
    FailCheck("a write changed other lines", static_cast<int>(prefix) + 1);
}

void CheckReads(const IniFile& ini, const std::vector<Write>& written, const char* where)
{
    for (const Write& w : written) {
        if (ini.ReadString(w.section, w.key, QStringLiteral("\x01missing")) != ReadBack(w.value))
            FailCheck(where);
        const std::optional<int32_t> number = ParseProfileInteger(ReadBack(w.value));
        if (ini.ReadInteger(w.section, w.key, 7) != number.value_or(7))
            FailCheck("an integer reads otherwise than its text");
    }
}

// The checked writes whose key was not written again later: they must still read back.
std::vector<Write> LatestChecked(const std::vector<Write>& writes, size_t count)
{
    std::vector<Write> latest;
    for (size_t i = 0; i < count; ++i) {
        if (!writes[i].checked)
            continue;
        bool later = false;
        for (size_t j = i + 1; j < count; ++j) {
            later = later || (writes[j].section.compare(writes[i].section, Qt::CaseInsensitive) == 0 &&
                              writes[j].key.compare(writes[i].key, Qt::CaseInsensitive) == 0);
        }
        if (!later)
            latest.push_back(writes[i]);
    }
    return latest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In memory where there is a memory file system: every write is synced to disk.
    static const auto folder =
        std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                            ? QStringLiteral("/dev/shm/vqx-fuzz-ini-XXXXXX")
                                            : QDir::tempPath() + QStringLiteral("/vqx-fuzz-ini-XXXXXX"));
    static const QString path = folder->filePath(QStringLiteral("fuzz.ini"));
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype firstLf = input.indexOf('\n');
    const std::vector<Write> writes = ParseWrites(firstLf < 0 ? input : input.left(firstLf));
    const QByteArray bytes = firstLf < 0 ? QByteArray() : input.mid(firstLf + 1);

    WriteFile(path, bytes);
    IniFile ini(path);
    if (!ini.UpdateFile())
        FailCheck("a file that was read cannot be written");
    QByteArray current = ReadFile(path);
    if (current != bytes)
        FailCheck("writing a file that was only read changed its bytes");

    for (size_t n = 0; n < writes.size(); ++n) {
        const Write& w = writes[n];
        ini.WriteString(w.section, w.key, w.value);
        const std::vector<Write> latest = LatestChecked(writes, n + 1);
        CheckReads(ini, latest, "a key written does not read back");
        if (!ini.UpdateFile())
            FailCheck("the file cannot be written after a write");
        const QByteArray after = ReadFile(path);
        CheckOnlyKeyLineChanged(current, after);
        current = after;
        CheckReads(IniFile(path), latest, "a key written does not read back from the file");
    }
    return 0;
}
