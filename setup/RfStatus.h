#pragma once
// The device's RF status line ("RF:" ...) read into what the remote setup window shows: the
// channel choices of the model with the device's channel selected, the Ack and Chk options, the
// PID and the device's own ID. Each token is found by its first occurrence anywhere in the line;
// a token that is missing leaves its control as it was.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The channel choices and the one to select (-1: none).
struct RfChannelChoices
{
    QStringList items;
    int selected = -1;
    friend bool operator==(const RfChannelChoices&, const RfChannelChoices&) = default;
};

struct RfStatus
{
    std::optional<RfChannelChoices> channels; // "RFch:" present
    std::optional<bool> ack;                  // "RFack:" present: on when followed by "1"
    std::optional<bool> chk;                  // "RFchk:" present: on when followed by "2"
    std::optional<QString> pid;               // "PID:" present: up to 9 characters after it
    std::optional<QString> deviceId;          // "DID:" present: up to 9 characters after it
    friend bool operator==(const RfStatus&, const RfStatus&) = default;
};

RfStatus ParseRfStatus(const QByteArray& line);

// A channel as its choice reads: "%02dch".
QString RfChannelItem(int channel);

// The channels a model offers, by the model token in the line: "PLNW" 0 to 15, "HV55" 24 to 31 and
// 33 to 37 (no 32); none for a line with neither token.
QList<int> RfChannelsForLine(const QByteArray& line);

// The channel of a choice such as "24ch": the decimal number before the first "ch"; 0 when there is
// no "ch" or no number before it.
int RfChannelOfChoice(const QString& choice);
