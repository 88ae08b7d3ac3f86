/*
 * Builds the command bytes for the device and the window texts that go with them. The slot
 * commands take the list's row, subtract one for the wire and, for pause and resume, get the
 * channel from SlotChannelDigits, while the questions show the row unchanged.
 */
#include "setup/SetupCommands.h"

#include <cstdio>

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

constexpr char kPidPrefix[] = "RFpid:";
constexpr int kUnreadableChannel = 15;
constexpr int kMaxChannel = 255;

QByteArray Printed(const char* format, int number, const QByteArray& a = {}, const QByteArray& b = {})
{
    char buffer[64];
    // The return value is the length the full text would have, which can exceed the buffer, so it
    // is held to 0 to 63: longer text is cut and a failure gives no bytes.
    const int n = std::snprintf(buffer, sizeof buffer, format, number, a.constData(), b.constData());
    return QByteArray(buffer, qBound(0, n, int(sizeof buffer) - 1));
}

QString Question(const char* format, int row, const QString& deviceId)
{
    return QString::fromUtf8(format).arg(QString::number(row), deviceId);
}

} // namespace

QByteArray RfChannelCommand(int channel)
{
    return Printed("RFch:%02d", channel);
}

QByteArray PidCommand(const QString& text)
{
    // Joined directly rather than through Printed, whose buffer would cut a long text.
    return kPidPrefix + ToCp932(text);
}

QByteArray SlotChannelDigits(const QString& rch)
{
    int channel = ParseDecimalOr(rch, kUnreadableChannel);
    // The limit of 255 keeps the result to two hex digits: 24 gives 18, and 300 falls back to 15,
    // sent as 0F.
    if (channel < 0 || channel > kMaxChannel)
        channel = kUnreadableChannel;
    return Printed("%02X", channel);
}

QByteArray PauseCommand(int row, const QString& deviceId, const QString& rch)
{
    return Printed("Dev:%03d=%s,%s.00", row - 1, ToCp932(deviceId), SlotChannelDigits(rch));
}

QByteArray ResumeCommand(int row, const QString& deviceId, const QString& rch)
{
    return Printed("Dev:%03d=%s,%s,01", row - 1, ToCp932(deviceId), SlotChannelDigits(rch));
}

QByteArray DeleteCommand(int row)
{
    // The ID sent here is the one ParseSlotLine recognises as an empty slot.
    return Printed("Dev:%03d=FFFF-FFFF,FF,FF", row - 1);
}

QString PairingCaption()
{
    return QStringLiteral("Pairing");
}

QString PairingNotice()
{
    return QStringLiteral("リモコンのペアリングをします。\r\n任意のキーを押して下さい。");
}

QString PairingFollowUp()
{
    return QStringLiteral("続けて別のリモコンもペアリング可能です。\n「OK」ボタンで終了します。");
}

QString ChannelChangeCaption()
{
    return QStringLiteral("RFch Change");
}

QString ChannelChangeNotice()
{
    return QStringLiteral("リモコンの無線チャンネルを変更します。\r\n任意のキーを押して下さい。");
}

QString ChannelChangeFollowUp()
{
    return QStringLiteral("続けて別のリモコンも変更可能です。\n「OK」ボタンで終了します。");
}

QString PauseCaption()
{
    return QStringLiteral("Pause");
}

QString ResumeCaption()
{
    return QStringLiteral("Resume");
}

QString DeleteCaption()
{
    return QStringLiteral("Delete");
}

QString PauseQuestion(int row, const QString& deviceId)
{
    return Question("Rno:%1 DevID:%2 を休止にします。", row, deviceId);
}

QString ResumeQuestion(int row, const QString& deviceId)
{
    return Question("Rno:%1 DevID:%2 を再開します。", row, deviceId);
}

QString DeleteQuestion(int row, const QString& deviceId)
{
    return Question("Rno:%1 DevID:%2 を削除します。", row, deviceId);
}
