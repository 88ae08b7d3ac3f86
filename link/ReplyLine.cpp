/*
 * Renders a raw frame as a text line, spelling control bytes in hex and copying the others
 * unchanged.
 */
#include "link/ReplyLine.h"

QByteArray RenderReplyLine(const char* frame, int length)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray line;
    line.reserve(length + 8);
    bool afterControl = false;
    for (int i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(frame[i]);
        if (byte < 0x20 || byte == 0x7F) {
            // Bytes 41 0D 0A 42 give "A 0Dh 0Ah B": each spelling brings its own leading space.
            const char spelled[4] = {' ', kHex[byte >> 4], kHex[byte & 0x0F], 'h'};
            line.append(spelled, 4);
            afterControl = true;
        } else {
            if (afterControl) {
                line.append(' ');
                afterControl = false;
            }
            line.append(static_cast<char>(byte));
        }
    }
    return line;
}
