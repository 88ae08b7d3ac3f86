/*
 * Reads one status line into optional fields, searching the whole line separately for each token,
 * so the tokens may come in any order. A field has no value when its token is absent, while a
 * token with nothing after it still gives one. The channel is matched as choice text against the
 * list built for the model, and RfChannelOfChoice turns such text back into a number.
 */
#include "setup/RfStatus.h"

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

// The colon is part of the token: without it the search would also stop at RFchk.
constexpr char kChannelToken[] = "RFch:";
constexpr char kAckToken[] = "RFack:";
constexpr char kChkToken[] = "RFchk:";
constexpr char kPidToken[] = "PID:";
constexpr char kDeviceIdToken[] = "DID:";
constexpr char kPlnwToken[] = "PLNW";
constexpr char kHv55Token[] = "HV55";
constexpr char kAckOn = '1';
constexpr char kChkOn = '2';
constexpr qsizetype kIdLength = 9;

constexpr int kPlnwFirst = 0, kPlnwLast = 15;
constexpr int kHv55First = 24, kHv55Last = 37, kHv55Missing = 32;

// The count bytes at from (fewer where the line ends earlier; none past its end).
QByteArray BytesAt(const QByteArray& line, qsizetype from, qsizetype count)
{
    if (from < 0 || from >= line.size())
        return {};
    return line.mid(from, count);
}

// The option character after a token: on when it is the given character.
std::optional<bool> OptionAfter(const QByteArray& line, const char* token, char on)
{
    const qsizetype at = line.indexOf(token);
    if (at < 0)
        return std::nullopt;
    const qsizetype pos = at + qstrlen(token);
    // A token that ends the line gives false, not an empty optional: the option was reported, but
    // not as on.
    return pos < line.size() && line[pos] == on;
}

std::optional<QString> TextAfter(const QByteArray& line, const char* token, qsizetype count)
{
    const qsizetype at = line.indexOf(token);
    if (at < 0)
        return std::nullopt;
    return FromCp932(BytesAt(line, at + qstrlen(token), count));
}

} // namespace

QString RfChannelItem(int channel)
{
    return QStringLiteral("%1ch").arg(channel, 2, 10, QLatin1Char('0'));
}

QList<int> RfChannelsForLine(const QByteArray& line)
{
    QList<int> channels;
    // PLNW is tested first, so a line holding both model tokens gets channels 0 to 15.
    if (line.contains(kPlnwToken)) {
        for (int ch = kPlnwFirst; ch <= kPlnwLast; ++ch)
            channels.append(ch);
    } else if (line.contains(kHv55Token)) {
        for (int ch = kHv55First; ch <= kHv55Last; ++ch) {
            if (ch != kHv55Missing)
                channels.append(ch);
        }
    }
    return channels;
}

int RfChannelOfChoice(const QString& choice)
{
    const qsizetype at = choice.indexOf(QLatin1String("ch"));
    if (at < 0)
        return 0;
    return ParseDecimalOr(QStringView(choice).first(at), 0);
}

RfStatus ParseRfStatus(const QByteArray& line)
{
    RfStatus status;
    if (const qsizetype at = line.indexOf(kChannelToken); at >= 0) {
        RfChannelChoices choices;
        for (int ch : RfChannelsForLine(line))
            choices.items.append(RfChannelItem(ch));
        const QString wanted =
            FromCp932(BytesAt(line, at + qstrlen(kChannelToken), 2)) + QStringLiteral("ch");
        // The two bytes are compared as text, not as a number. On an HV55 line, RFch:33 is found
        // at index 8, since 32 is left out, and RFch:32 gives -1.
        choices.selected = static_cast<int>(choices.items.indexOf(wanted));
        status.channels = choices;
    }
    status.ack = OptionAfter(line, kAckToken, kAckOn);
    status.chk = OptionAfter(line, kChkToken, kChkOn);
    status.pid = TextAfter(line, kPidToken, kIdLength);
    status.deviceId = TextAfter(line, kDeviceIdToken, kIdLength);
    return status;
}
