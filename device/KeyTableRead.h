#pragma once
// The key lines of one read of the device's key table ("Kload"), checked as they come: a key table
// is taken only when every key 1 to 70 came in one whole line. A line cut off, a second line for a
// key, a line for a key outside 1 to 70 or a line with a step after an F00 step (the step would be
// lost) makes the read fail, naming the key. Pure logic: the read back and the check after a
// register feed it the reply lines and decide on what it found.

#include <array>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "editor/KeyTable.h"

class KeyTableRead
{
  public:
    using Cells = std::array<std::array<QString, kStepCount>, kKeyCount>;

    // A reply line that begins with "Kdata:".
    void Take(const QByteArray& line);

    // Every key came in a whole line and no line was refused.
    bool Complete() const { return problem_.isEmpty() && MissingKeys().isEmpty(); }
    // The first line that could not be taken, in plain words naming its key; empty when none.
    const QString& Problem() const { return problem_; }
    // The keys no line has come for, ascending.
    QList<int> MissingKeys() const;
    // Whether any key line has come.
    bool Started() const { return started_; }

    // The line of a key as it came, without the receive delimiter a reply line may end with.
    std::optional<QByteArray> Line(int key) const;
    // The key cells the lines give ("%03d(F%02d:W%02d)"; empty after the last step of a key).
    Cells KeyCells() const;

    // The key line without a receive delimiter kept at its end (" 0Dh" or " 03h" as a reply line
    // shows a CR or an ETX).
    static QByteArray WithoutDelimiter(const QByteArray& line);
    // Why a key line cannot be taken as it stands (cut off, key outside 1 to 70, a step after an F00
    // step), naming the key; empty when it reads whole. key is set to the key when it can be read.
    static QString CheckLine(const QByteArray& line, int* key);

  private:
    std::array<std::optional<QByteArray>, kKeyCount> lines_{};
    QString problem_;
    bool started_ = false;
};

// "3, 8-12, 70" for numbers in ascending order.
QString RangesText(const QList<int>& numbers);
// "key 8" or "keys 3, 8-12, 70" for keys in ascending order.
QString KeyListText(const QList<int>& keys);
