/*
 * Puts the sent mark or the local time in front of log lines, with the on/off switch held in
 * appSettings.
 */
#include "gui/LogStamp.h"

#include "config/Settings.h"

QString SentLogLine(const QString& line)
{
    return QLatin1String(kSentLinePrefix) + line;
}

QString StampedLogLine(const QString& line, const QTime& time)
{
    return time.toString(QLatin1String(kLogTimeFormat)) + QLatin1Char(' ') + line;
}

bool LogTimestamps()
{
    return appSettings.LogTimestamps;
}

void SetLogTimestamps(bool on)
{
    appSettings.LogTimestamps = on;
}

QString StampLogLine(const QString& line)
{
    // The clock is read when the line is stamped.
    return appSettings.LogTimestamps ? StampedLogLine(line, QTime::currentTime()) : line;
}
