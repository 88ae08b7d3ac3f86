/*
 * Holds a profile in memory as a list of text lines and works on those lines directly, without a
 * parsed tree. Loading runs in the constructor and fills the list; each lookup scans it from the
 * top, so a read sees an earlier write at once. Writes change only the list, and nothing reaches
 * the disk before UpdateFile. A load error is kept from construction on and makes UpdateFile
 * refuse, while reads then find no lines and give their defaults.
 */
#include "link/IniFile.h"

#include <utility>

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kLineEnd("\r\n");
const QString kShortWrite = QStringLiteral("the file could not be written completely");

// UTF-8 when the bytes are valid UTF-8, else code page 932 (a file written on a Windows machine).
QString DecodeProfileText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoder does its work during this conversion to QString, so hasError() has an answer
    // only after it.
    QString text = utf8(bytes);
    return utf8.hasError() ? FromCp932(bytes) : text;
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a "[name]" line, trimmed; nothing for any other line.
std::optional<QString> SectionNameOf(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return std::nullopt;
    // A header without its closing bracket still counts: "[Port" gives "Port". Text after the
    // bracket is ignored, so "[ Port ] x" gives "Port" too.
    const qsizetype close = t.indexOf(u']');
    return t.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

struct KeyValue
{
    QString key;
    QString value;
};

// The trimmed key and value of a "key=value" line; nothing for comments, blanks and other lines.
std::optional<KeyValue> KeyValueOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.startsWith(u'['))
        return std::nullopt;
    // The first "=" splits the line, so "a=b=c" has the value "b=c". A line that begins with "="
    // has no key and is passed over.
    const qsizetype eq = t.indexOf(u'=');
    if (eq <= 0)
        return std::nullopt;
    const QString key = t.left(eq).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return KeyValue{key, t.mid(eq + 1).trimmed()};
}

QString OneLine(QString value)
{
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value;
}

QString KeyLineText(const QString& key, const QString& value)
{
    return key + u'=' + OneLine(value);
}

} // namespace

std::optional<int32_t> ParseProfileInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (text.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    }
    // A sign or prefix with no digits after it, such as "-", "0x" or "$", is not a number.
    if (i >= text.size())
        return std::nullopt;
    // The limit is one above the largest int32_t because the sign is applied last: "-2147483648"
    // has this very magnitude and is accepted, while "2147483648" passes the loop and is refused
    // by the check after it. Testing after each digit also keeps the 64-bit magnitude from
    // overflowing on long input.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value >= kLimit)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

IniFile::IniFile(QString path) : path_(std::move(path))
{
    Load();
}

void IniFile::Load()
{
    QFile file(path_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        loadError_ = file.errorString();
        return;
    }
    QByteArray bytes = file.readAll();
    // readAll gives back what it got before an error. Without this check a partial read would pass
    // for the whole file, and UpdateFile would write the shortened text over it.
    if (file.error() != QFileDevice::NoError) {
        loadError_ = file.errorString();
        return;
    }
    hasBom_ = bytes.startsWith(kUtf8Bom);
    if (hasBom_)
        bytes.remove(0, kUtf8Bom.size());
    const QString text = DecodeProfileText(bytes);
    if (text.isEmpty())
        return;
    // Splitting at LF and dropping one trailing CR takes both kinds of line end: "a\r\nb\r\n"
    // splits into "a\r", "b\r" and "", and ends as the lines "a" and "b".
    const QStringList lines = text.split(u'\n');
    for (const QString& line : lines)
        lines_.push_back(line.endsWith(u'\r') ? line.chopped(1) : line);
    if (!lines_.empty() && lines_.back().isEmpty())
        lines_.pop_back(); // the line end of the last line, not a blank line
}

std::optional<IniFile::KeyLine> IniFile::FindKey(const QString& section, const QString& key) const
{
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto name = SectionNameOf(lines_[i])) {
            // Reassigned at each header, so a section that appears twice is searched in both
            // places, and keys above the first header are never found.
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = KeyValueOf(lines_[i]); kv && SameName(kv->key, key))
            return KeyLine{i, kv->value};
    }
    return std::nullopt;
}

std::optional<IniFile::SectionSpan> IniFile::FindSection(const QString& section) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionNameOf(lines_[i]);
        if (!name || !SameName(*name, section))
            continue;
        // Starting at the header makes an empty section take its first key directly below the
        // "[name]" line.
        SectionSpan span{i, i};
        // With the header at 4, keys at 5 and 7 and a blank at 8, lastKeyLine is 7; a new key goes
        // in at 8 and the blank line stays below it.
        for (size_t j = i + 1; j < lines_.size() && !SectionNameOf(lines_[j]); ++j) {
            if (KeyValueOf(lines_[j]))
                span.lastKeyLine = j;
        }
        return span;
    }
    return std::nullopt;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const auto found = FindKey(section, key);
    // A key that is present with nothing after "=" yields an empty string, not def.
    return found ? found->value : def;
}

int32_t IniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const
{
    const auto found = FindKey(section, key);
    if (!found)
        return def;
    return ParseProfileInteger(found->value).value_or(def);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (const auto found = FindKey(section, key)) {
        // Keep the key as it is spelled in the file.
        const QString existingKey = KeyValueOf(lines_[found->index])->key;
        // The line is rebuilt, so blanks around "=" and any indent go: "Baud = 9600" becomes
        // "Baud=19200".
        lines_[found->index] = KeyLineText(existingKey, value);
        return;
    }
    if (const auto span = FindSection(section)) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(span->lastKeyLine + 1),
                      KeyLineText(key, value));
        return;
    }
    lines_.push_back(u'[' + section + u']');
    lines_.push_back(KeyLineText(key, value));
}

void IniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}

bool IniFile::UpdateFile(QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = path_ + QStringLiteral(": ") + why;
        return false;
    };
    if (!loadError_.isEmpty())
        return fail(loadError_);

    QByteArray bytes;
    if (hasBom_)
        bytes += kUtf8Bom;
    for (const QString& line : lines_)
        bytes += line.toUtf8() + kLineEnd;

    // Unbuffered, so that a short write (disk full, size limit) shows here: a buffered flush
    // drops the rest of a short write silently and the commit would rename a truncated file.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        // A short write need not set an error on the file, so the fixed text stands in for a
        // reason.
        const QString why = file.error() == QFileDevice::NoError ? kShortWrite : file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
