#pragma once
// Code page 932 (Windows-31J) text: the encoding of the table and layout files and of the device's
// text. Conversion goes through glibc's iconv "CP932", which round-trips the NEC and IBM extension
// characters (①, ⅰ, ～, 髙 ...).

#include <QByteArray>
#include <QString>
#include <QStringView>

// Never fails: a byte (or a lead byte with its trail byte) that is not CP932 reads as U+FFFD.
QString FromCp932(const QByteArray& bytes);

// A character that CP932 cannot hold is written as '?' and *ok (when given) becomes false;
// otherwise *ok becomes true.
QByteArray ToCp932(const QString& text, bool* ok = nullptr);

// The pair for files that must come back byte for byte: a byte that is not part of a CP932
// character reads as the private-use character U+EF00 + byte (U+EF40 to U+EFFF; CP932's own
// private-use characters end at U+E757), and ToCp932KeepingBytes writes such a character back as
// that byte. A lead byte followed by a byte in the trail range that together are no character
// reads as two such characters, so the pair never joins with what follows it.
constexpr char16_t kKeptByteBase = 0xEF00;
QString FromCp932KeepingBytes(const QByteArray& bytes);
QByteArray ToCp932KeepingBytes(const QString& text, bool* ok = nullptr);

// True when the character at `at` of a FromCp932KeepingBytes text is the second of two kept bytes
// that were one bad pair. A text that starts there would be written with that byte alone, which
// reads back as something else; readers that cut a text at a fixed place start one further.
bool InsideKeptPair(QStringView text, qsizetype at);
