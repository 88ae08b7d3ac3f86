#pragma once
// What a command of remote setup mode has left on the device, judged by the device's own lines:
// - a slot command (pause, resume, delete) is answered only by the "Dev:" line of the slot and the
//   ID that were sent (an empty slot's line for a delete); any other slot line that comes meanwhile
//   is not its answer and changes nothing;
// - after the command the device's status and list are read again ("Version:F"). That answer has
//   no closing line, so a slow device can list fewer slots than it did before: a slot held before
//   and not listed again is kept as it was, unless it is the slot just deleted;
// - the outcome of each command says, in plain words, what did not take and what the device holds.

#include <array>
#include <optional>

#include <QList>
#include <QString>

#include "setup/RfStatus.h"
#include "setup/SetupReply.h"

inline constexpr int kCheckRows = 100;

// The wait for the answer of a slot command, and the quiet time that ends a re-read of the list
// (lines still arriving keep it going, up to the bound).
inline constexpr int kSlotAnswerWaitMs = 1000;
inline constexpr int kRereadQuietMs = 200;
inline constexpr int kRereadBoundMs = 8000;

struct SlotCommand
{
    enum class Action { Pause, Resume, Delete };
    Action action = Action::Pause;
    int row = 0;      // 1 to 100
    QString deviceId; // the remote's ID as the row showed it
};

// The slot line is the answer of the command: the same slot, and the ID that was sent (for a
// delete, the empty slot).
bool AnswersSlotCommand(const SlotCommand& command, const SlotReport& report);

// One re-read of the device's status and list.
class ListReread
{
  public:
    // heldBefore: rows that showed a remote before the re-read; deletedRow: the row of a delete
    // that came before it (0: none), which the device is not expected to list again.
    void Start(const std::array<bool, kCheckRows>& heldBefore, int deletedRow = 0);
    void TakeStatus(std::optional<int> channel, std::optional<bool> ack, std::optional<bool> chk);
    void TakeSlot(int row);

    bool StatusSeen() const { return statusSeen_; }
    std::optional<int> Channel() const { return channel_; }
    std::optional<bool> Ack() const { return ack_; }
    std::optional<bool> Chk() const { return chk_; }
    bool Listed(int row) const;
    // Rows that showed a remote before and were not listed again (the deleted row aside).
    QList<int> MissingRows() const;

  private:
    std::array<bool, kCheckRows> heldBefore_{};
    std::array<bool, kCheckRows> listed_{};
    int deletedRow_ = 0;
    bool statusSeen_ = false;
    std::optional<int> channel_;
    std::optional<bool> ack_;
    std::optional<bool> chk_;
};

// The device's channel as a status line reports it: the selected channel choice; none when the line
// names no channel the model has.
std::optional<int> RfStatusChannel(const RfStatus& status);

// What a row shows after the re-read.
struct RowState
{
    QString condition;
    QString deviceId;
};

// Empty when the command took (the row holds what it asked for); else what did not take and what
// the device holds now. statusSeen: the re-read was answered at all.
QString SlotCommandOutcome(const SlotCommand& command, const RowState& now, bool statusSeen);

// The same for a channel change to asked (deviceChannel: what the status line reports) and for an
// RF option set to asked ("Ack" or "Chk").
QString ChannelOutcome(int asked, bool statusSeen, std::optional<int> deviceChannel);
QString OptionOutcome(const QString& option, bool asked, bool statusSeen, std::optional<bool> device);

// A re-read that listed fewer slots than before: which rows, and that they are kept.
QString MissingRowsText(const QList<int>& rows);
