#pragma once
// How lines enter a log view: lines the tool sent are marked with "> " so that they read apart from
// the device's replies, and while Timestamps is on every line starts with the local time.

#include <QString>
#include <QTime>

inline constexpr char kSentLinePrefix[] = "> ";
// The time in front of a line: hours, minutes, seconds and milliseconds.
inline constexpr char kLogTimeFormat[] = "hh:mm:ss.zzz";

// A line the tool sent, as the log shows it.
QString SentLogLine(const QString& line);

// line with the time in front ("12:03:07.250 OK").
QString StampedLogLine(const QString& line, const QTime& time);

// Timestamps on or off for every log view; kept in the settings file.
bool LogTimestamps();
void SetLogTimestamps(bool on);

// line as the log shows it now: stamped with the current time while Timestamps is on, unchanged
// otherwise.
QString StampLogLine(const QString& line);
