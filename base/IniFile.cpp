#include "base/IniFile.h"

#include <utility>

#include <QFileInfo>
#include <QStringDecoder>

#include "base/AtomicFile.h"
#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kCrLf("\r\n");
constexpr char kLf = '\n';
constexpr char kCr = '\r';

// One line's text: UTF-8 when its bytes are valid UTF-8, else code page 932 (a line written on a
// Windows machine). Decided line by line, because a file written there may since have gained UTF-8
// lines from this program.
QString DecodeLine(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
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
    if (i >= text.size())
        return std::nullopt;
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
    // A missing file (a link to nowhere included) is an empty profile; anything else that is not a
    // regular file of sensible size (a FIFO, a link to a device, a runaway file) is not read at all.
    if (!QFileInfo::exists(path_))
        return;
    QByteArray bytes;
    if (ReadWholeFileStatus(path_, &bytes, nullptr, &loadError_, kMaxIniFileSize) != ReadStatus::Ok)
        return;
    hasBom_ = bytes.startsWith(kUtf8Bom);
    if (hasBom_)
        bytes.remove(0, kUtf8Bom.size());
    // Lines end at LF, with a CR before it belonging to the line end. In code page 932 neither byte
    // occurs inside a character, so the bytes can be cut before they are decoded.
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        const qsizetype lf = bytes.indexOf(kLf, begin);
        Line line;
        if (lf < 0) {
            line.bytes = bytes.mid(begin);
            begin = bytes.size();
        } else {
            const bool crLf = lf > begin && bytes[lf - 1] == kCr;
            line.bytes = bytes.mid(begin, lf - begin - (crLf ? 1 : 0));
            line.end = crLf ? kCrLf : QByteArray(1, kLf);
            begin = lf + 1;
        }
        line.text = DecodeLine(line.bytes);
        lines_.push_back(std::move(line));
    }
    if (!lines_.empty() && !lines_.front().end.isEmpty())
        lineEnd_ = lines_.front().end;
}

std::optional<IniFile::KeyLine> IniFile::FindKey(const QString& section, const QString& key) const
{
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto name = SectionNameOf(lines_[i].text)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (auto kv = KeyValueOf(lines_[i].text); kv && SameName(kv->key, key))
            return KeyLine{i, kv->key, kv->value};
    }
    return std::nullopt;
}

std::optional<IniFile::SectionSpan> IniFile::FindSection(const QString& section) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionNameOf(lines_[i].text);
        if (!name || !SameName(*name, section))
            continue;
        SectionSpan span{i, i};
        for (size_t j = i + 1; j < lines_.size() && !SectionNameOf(lines_[j].text); ++j) {
            if (KeyValueOf(lines_[j].text))
                span.lastKeyLine = j;
        }
        return span;
    }
    return std::nullopt;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const auto found = FindKey(section, key);
    return found ? found->value : def;
}

int32_t IniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const
{
    const auto found = FindKey(section, key);
    if (!found)
        return def;
    return ParseProfileInteger(found->value).value_or(def);
}

IniFile::Line IniFile::NewLine(const QString& text) const
{
    return Line{text.toUtf8(), lineEnd_.isEmpty() ? kCrLf : lineEnd_, text};
}

void IniFile::InsertLine(size_t position, const QString& text)
{
    // A last line without a line end gets one before another line follows it.
    if (position > 0 && lines_[position - 1].end.isEmpty())
        lines_[position - 1].end = lineEnd_.isEmpty() ? kCrLf : lineEnd_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), NewLine(text));
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QString oneLine = OneLine(value);
    if (const auto found = FindKey(section, key)) {
        if (found->value == oneLine)
            return; // the line already says this: its bytes stay as they are
        // Keep the key as it is spelled in the file, and the line's own line end.
        Line& line = lines_[found->index];
        const QByteArray end = line.end;
        line = NewLine(KeyLineText(found->key, oneLine));
        line.end = end;
        return;
    }
    if (const auto span = FindSection(section)) {
        InsertLine(span->lastKeyLine + 1, KeyLineText(key, oneLine));
        return;
    }
    InsertLine(lines_.size(), u'[' + section + u']');
    InsertLine(lines_.size(), KeyLineText(key, oneLine));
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
    for (const Line& line : lines_)
        bytes += line.bytes + line.end;

    QString why;
    if (!WriteFileAtomically(path_, bytes, &why))
        return fail(why);
    return true;
}
