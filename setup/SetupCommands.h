#pragma once
// The commands of remote setup mode and the texts its notices and questions show, each in one
// place: entering and leaving the mode, pairing, the remotes' RF channel, the PID and the two RF
// options, and pause, resume and delete of a slot. Slots on the wire are 000 to 099, one less than
// the row of the list that shows them.

#include <QByteArray>
#include <QString>

#include "config/DeviceModel.h"

// The name remote setup mode holds the port under (shown when something else is refused).
inline constexpr char kRemoteSetupUser[] = "remote setup";

inline constexpr char kVersionFull[] = "Version:F";
inline constexpr char kPairingOpen[] = "Setup:RFDEV";
inline constexpr char kChannelChangeOpen[] = "Setup:RFRCH";
inline constexpr char kExchangeClose[] = "Setup:RFREM";
inline constexpr char kAckOn[] = "RFack:1";
inline constexpr char kAckOff[] = "RFack:0";
inline constexpr char kChkOn[] = "RFchk:2";
inline constexpr char kChkOff[] = "RFchk:1";

// Waits: for the status after "Version:F", for the answer to the channel number.
inline constexpr int kVersionWaitMs = 200;
inline constexpr int kChannelWaitMs = 1000;

// "RFch:%02d".
QByteArray RfChannelCommand(int channel);
// "RFpid:" + the text as typed (code page 932).
QByteArray PidCommand(const QString& text);

// The channel of the Rch cell for the pause and resume commands: the cell read as a decimal number
// (leading blanks allowed), 15 when it is not one from 0 to 255; "%02X".
QByteArray SlotChannelDigits(const QString& rch);

// "Dev:%03d=%s,%s.00" (pause), "Dev:%03d=%s,%s,01" (resume), "Dev:%03d=FFFF-FFFF,FF,FF" (delete),
// for the slot of row 1 to 100.
QByteArray PauseCommand(int row, const QString& deviceId, const QString& rch);
QByteArray ResumeCommand(int row, const QString& deviceId, const QString& rch);
QByteArray DeleteCommand(int row);

// The waiting notices (caption, text with CR LF between its two lines) and the text that replaces
// the notice once the first remote has answered ("\n" between its lines).
QString PairingCaption();
QString PairingNotice();
QString PairingFollowUp();
QString ChannelChangeCaption();
QString ChannelChangeNotice();
QString ChannelChangeFollowUp();

// The confirmations of pause, resume and delete for row 1 to 100.
QString PauseCaption();
QString ResumeCaption();
QString DeleteCaption();
QString PauseQuestion(int row, const QString& deviceId);
QString ResumeQuestion(int row, const QString& deviceId);
QString DeleteQuestion(int row, const QString& deviceId);
