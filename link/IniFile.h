#pragma once
// A profile file in the Windows manner: [sections] of key=value lines, section and key names
// matched without regard to case, values taken as they stand (no quotes, no escapes). Edits keep
// every other line (foreign sections and keys, comments, blank lines) where it was, and the whole
// file is replaced atomically on UpdateFile.
//
// Reading accepts UTF-8 (with or without a byte order mark) and falls back to code page 932 for
// files that are not valid UTF-8. Writing always produces UTF-8 with CR LF line ends; a byte order
// mark is written when the file had one.

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

class IniFile
{
  public:
    // Loads the file; a missing file is an empty profile.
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
    struct KeyLine
    {
        size_t index; // position in lines_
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

    QString path_;
    std::vector<QString> lines_;
    bool hasBom_ = false;
    QString loadError_; // the file exists but could not be read: never overwrite it
};

// The integer rule of ReadInteger, for text that is already trimmed.
std::optional<int32_t> ParseProfileInteger(const QString& text);
