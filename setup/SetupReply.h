#pragma once
// The device's other replies in remote setup mode, taken apart by the first case that matches:
// - a line with "Already": a remote that is paired already (a cue and the log only);
// - a line with "DID": a paired remote's key was pressed; the 9 characters after "DID" and one
//   separator name it, and its row is to be selected;
// - a line with "Dev:": one slot of the device's list, "Dev:" + 3-digit slot + separator + 9-character
//   ID + separator + 2 hex digits of channel + separator + 2-digit state, with any further words
//   ("Saved", "Set RFch:") after it; the separators are not checked;
// - anything else is ignored.
// A "Dev:" line whose slot is not 000 to 099, or whose fields are cut short or not in that form (an
// ID other than four hex digits, "-", four hex digits; a channel other than two hex digits), is
// ignored as a whole, so a garbled line never changes a row.

#include <QByteArray>
#include <QString>

// Texts of the Condition column.
QString ConditionActive(); // "〇"
QString ConditionPaused(); // "休止"

// The device's empty-slot ID.
inline constexpr char kEmptySlotId[] = "FFFF-FFFF";

struct SlotReport
{
    enum class FollowUp { None, Saved, ChannelSet };

    int row = 0;        // 1 to 100: the slot + 1
    bool empty = false; // the slot holds no remote: the row and its comment are emptied
    QString condition;  // "〇", "休止", or empty for an empty slot
    QString deviceId;   // XXXX-XXXX, or empty
    QString rch;        // the channel in decimal, "%2d", or empty
    FollowUp followUp = FollowUp::None;
    friend bool operator==(const SlotReport&, const SlotReport&) = default;
};

struct SetupReply
{
    enum class Kind { Ignored, Already, RemoteKey, Slot };

    Kind kind = Kind::Ignored;
    QString remoteId; // RemoteKey: the ID whose row is to be selected
    SlotReport slot;  // Slot
    friend bool operator==(const SetupReply&, const SetupReply&) = default;
};

SetupReply ParseSetupReply(const QByteArray& line);

// "%2d": a one-digit channel with a leading blank.
QString FormatRch(int channel);
