/*
 * Turns the setting words for framing and the line parameters into bytes, codes and port values.
 * DelimiterBytes works through DelimiterIndex, so a word means the same to both. In these
 * conversions an unrecognised word or value raises no error but gives a fixed fallback.
 */
#include "link/Framing.h"

#include <array>

namespace {

constexpr std::array<int32_t, 10> kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 76800, 115200};
constexpr int32_t kFallbackBaudRate = 57600;

} // namespace

QByteArray HeadBytes(const QString& sendHead)
{
    return sendHead == QLatin1String("STX") ? QByteArray(1, kStx) : QByteArray();
}

QByteArray DelimiterBytes(const QString& sendDlmt)
{
    switch (DelimiterIndex(sendDlmt)) {
    case kDelimEtx:
        return QByteArray(1, kEtx);
    case kDelimCr:
        return QByteArray("\r");
    case kDelimLf:
        return QByteArray("\n");
    case kDelimCrLf:
        return QByteArray("\r\n");
    default:
        return QByteArray();
    }
}

int HeadIndex(const QString& word)
{
    return word == QLatin1String("STX") ? 1 : 0;
}

// The match is exact, case included: "CR" gives kDelimCr, while "cr" gives kDelimNone and so no
// delimiter bytes.
int DelimiterIndex(const QString& word)
{
    if (word == QLatin1String("ETX"))
        return kDelimEtx;
    if (word == QLatin1String("CR"))
        return kDelimCr;
    if (word == QLatin1String("LF"))
        return kDelimLf;
    if (word == QLatin1String("CRLF"))
        return kDelimCrLf;
    return kDelimNone;
}

bool IsSupportedBaudRate(int32_t rate)
{
    for (int32_t r : kBaudRates) {
        if (r == rate)
            return true;
    }
    return false;
}

PortParameters PortParametersFor(int32_t baudRate, int32_t byteSize, int32_t stopBits, const QString& parity)
{
    PortParameters p;
    // A rate outside the table, such as 14400, becomes 57600; in the same way 7 data bits and 2
    // stop bits stand for every value other than 8 and 1.
    p.baudRate = IsSupportedBaudRate(baudRate) ? baudRate : kFallbackBaudRate;
    p.dataBits = byteSize == 8 ? 8 : 7;
    p.stopBits = stopBits == 1 ? 1 : 2;
    if (parity == QLatin1String("ODD"))
        p.parity = Parity::Odd;
    else if (parity == QLatin1String("EVEN"))
        p.parity = Parity::Even;
    else
        p.parity = Parity::None;
    return p;
}
