#pragma once
// Code page 932 (Windows-31J) text: the encoding of the table and layout files and of the device's
// text. Conversion goes through glibc's iconv "CP932", which round-trips the NEC and IBM extension
// characters (①, ⅰ, ～, 髙 ...).

#include <QByteArray>
#include <QString>

// Never fails: a byte (or a lead byte with its trail byte) that is not CP932 reads as U+FFFD.
QString FromCp932(const QByteArray& bytes);

// A character that CP932 cannot hold is written as '?' and *ok (when given) becomes false;
// otherwise *ok becomes true.
QByteArray ToCp932(const QString& text, bool* ok = nullptr);
