#pragma once
// A profile file in the Windows manner: [sections] of key=value lines, section and key names
// matched without regard to case, values taken as they stand (no quotes, no escapes). The file is
// shared with whatever else keeps settings in it, so edits touch only the lines of the keys written:
// every other line (foreign sections and keys, comments, blank lines) keeps its bytes, its encoding
// and its line end, and the whole file is replaced atomically on UpdateFile.
//
// Each line is read as UTF-8 when it is valid UTF-8 and as code page 932 otherwise (a file written
// on a Windows machine). A line that a write changes or adds is UTF-8 and ends like the file's first
// line (CR LF for a new file); writing a key's current value leaves its line as it was. A byte order
// mark stays when the file had one.

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

class IniFile
{
  public:
    // A settings file holds a few hundred bytes; one larger than this is not read.
    static constexpr qint64 kMaxIniFileSize = qint64{1024} * 1024;

    // Loads the file; a missing file is an empty profile. A path that is not a regular file, or a
    // file over kMaxIniFileSize, reads as an empty profile that is never written back.
    explicit IniFile(QString path);

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal with an optional sign, or hexadecimal with "0x" or "$"; anything else, or a number
    // outside the signed 32-bit range, yields def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;

    // Replaces the value of the key's first occurrence, or adds the key after the last key line of
    // the section, or adds the section at the end of the file. Line breaks in the value become
    // blanks so that one key stays one line.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);

    // Writes the whole profile through a temporary file in the same folder renamed over the old
    // one. On failure the old file is untouched and *error (when given) says why.
    bool UpdateFile(QString* error = nullptr);

  private:
    // One line as it is stored: its bytes without the line end, the line end itself (empty for a
    // last line without one) and the text the bytes decode to.
    struct Line
    {
        QByteArray bytes;
        QByteArray end;
        QString text;
    };
    struct KeyLine
    {
        size_t index; // position in lines_
        QString key;  // as spelled in the file
        QString value;
    };
    struct SectionSpan
    {
        size_t header;      // index of the "[name]" line
        size_t lastKeyLine; // index of the last key line, or the header when there is none
    };

    void Load();
    std::optional<KeyLine> FindKey(const QString& section, const QString& key) const;
    std::optional<SectionSpan> FindSection(const QString& section) const;
    Line NewLine(const QString& text) const;
    void InsertLine(size_t position, const QString& text);

    QString path_;
    std::vector<Line> lines_;
    bool hasBom_ = false;
    QByteArray lineEnd_; // the line end of the file's first line; CR LF when it has none
    QString loadError_;  // the file exists but could not be read: never overwrite it
};

// The integer rule of ReadInteger, for text that is already trimmed.
std::optional<int32_t> ParseProfileInteger(const QString& text);
