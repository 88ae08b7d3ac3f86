#pragma once
// The reply line: the printable form of one received frame, in which every control byte is spelled
// as a blank, two upper-case hex digits and "h", and one blank separates it from the text after it.

#include <QByteArray>

QByteArray RenderReplyLine(const char* frame, int length);
inline QByteArray RenderReplyLine(const QByteArray& frame)
{
    return RenderReplyLine(frame.constData(), static_cast<int>(frame.size()));
}
