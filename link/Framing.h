#pragma once
// Command framing and port parameter tables: the head and delimiter bytes for the framing words,
// their list indexes, and the port parameters the settings map to.

#include <cstdint>

#include <QByteArray>
#include <QString>

inline constexpr char kAck = 0x06;
inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;

// Receive delimiter codes, as DelimiterIndex gives them.
enum RecvDelimCode : int { kDelimNone = 0, kDelimEtx = 1, kDelimCr = 2, kDelimLf = 3, kDelimCrLf = 4 };

QByteArray HeadBytes(const QString& sendHead);
QByteArray DelimiterBytes(const QString& sendDlmt);
int HeadIndex(const QString& word);
int DelimiterIndex(const QString& word);

enum class Parity { None, Odd, Even };

// What the port is configured with for a set of settings.
struct PortParameters
{
    int32_t baudRate = 57600;
    int dataBits = 8;
    int stopBits = 1;
    Parity parity = Parity::None;
};

bool IsSupportedBaudRate(int32_t rate);
PortParameters PortParametersFor(int32_t baudRate, int32_t byteSize, int32_t stopBits, const QString& parity);
