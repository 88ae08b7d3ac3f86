#include "gui/R_Setup.h"

// The remote setup window's check of what its commands left on the device: a slot command takes
// only its own slot line as its answer, and after a slot command, a channel change or an RF option
// the device's status and list are read again, so the window shows what the device holds and the
// status bar says what did not take.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTableWidget>

#include "config/Settings.h"
#include "link/Link.h"
#include "setup/SetupCommands.h"

void TfrmSetup::ApplySlotReport(const SlotReport& slot, const QByteArray& line)
{
    // While a slot command waits, a plain slot line of another slot or another ID is not its answer:
    // it is logged and changes nothing.
    if (pendingSlot_ && slot.followUp == SlotReport::FollowUp::None) {
        if (!AnswersSlotCommand(*pendingSlot_, slot)) {
            Log(line);
            return;
        }
        slotAnswered_ = true;
        WakeWaits();
    }
    if (rereading_) {
        reread_.TakeSlot(slot.row);
        ++rereadLines_;
        WakeWaits();
    }

    reported_[static_cast<size_t>(slot.row - 1)] = true;
    SelectCell(kColDeviceId, slot.row);
    if (slot.empty) {
        SetCell(kColComments, slot.row, QString());
        commentTyped_[static_cast<size_t>(slot.row - 1)] = false;
    }
    SetCell(kColCondition, slot.row, slot.condition);
    SetCell(kColDeviceId, slot.row, slot.deviceId);
    SetCell(kColRch, slot.row, slot.rch);
    switch (slot.followUp) {
    case SlotReport::FollowUp::Saved:
        Play(soundCues.soundChimes);
        RevealFollowUp(PairingFollowUp());
        Log(line);
        break;
    case SlotReport::FollowUp::ChannelSet:
        Play(soundCues.soundChimes);
        RevealFollowUp(ChannelChangeFollowUp());
        Log(line);
        break;
    case SlotReport::FollowUp::None:
        if (serviceMode)
            Log(line);
        break;
    }
}

void TfrmSetup::NoteRereadStatus(const RfStatus& status)
{
    if (!rereading_)
        return;
    reread_.TakeStatus(RfStatusChannel(status), status.ack, status.chk);
    ++rereadLines_;
    WakeWaits();
}

void TfrmSetup::RunSlotCommand(const SlotCommand& command, const QByteArray& line)
{
    const int row = CurrentRow();
    const int column = sGrid->currentColumn();
    pendingSlot_ = command;
    slotAnswered_ = false;
    SendCommand(line);
    WaitFor([this] { return slotAnswered_; }, kSlotAnswerWaitMs);
    pendingSlot_.reset();
    const bool deleting = command.action == SlotCommand::Action::Delete;
    RereadDevice(deleting ? command.row : 0);
    // The list names every slot that holds a remote: a deleted slot it leaves out is empty.
    if (deleting && reread_.StatusSeen() && !reread_.Listed(command.row) &&
        !Cell(kColCondition, command.row).isEmpty()) {
        reported_[static_cast<size_t>(command.row - 1)] = true;
        commentTyped_[static_cast<size_t>(command.row - 1)] = false;
        for (int c = kColCondition; c <= kColComments; ++c)
            SetCell(c, command.row, QString());
    }
    const RowState now{Cell(kColCondition, command.row), Cell(kColDeviceId, command.row)};
    ShowOutcome(SlotCommandOutcome(command, now, reread_.StatusSeen()));
    SelectCell(column, row);
}

// "Version:F" has no closing line: the re-read ends once its lines have stopped for the quiet
// time (or at the bound, for a device that never stops).
void TfrmSetup::RereadDevice(int deletedRow)
{
    std::array<bool, kCheckRows> held{};
    for (int r = 1; r <= kRows; ++r)
        held[static_cast<size_t>(r - 1)] = !Cell(kColCondition, r).isEmpty();
    reread_.Start(held, deletedRow);
    const int row = CurrentRow();
    const int column = sGrid->currentColumn();
    rereading_ = true;
    rereadLines_ = 0;
    SendCommand(kVersionFull);
    if (WaitFor([this] { return reread_.StatusSeen(); }, kSlotAnswerWaitMs)) {
        QElapsedTimer running;
        running.start();
        for (;;) {
            const int seen = rereadLines_;
            if (!WaitFor([this, seen] { return rereadLines_ != seen; }, kRereadQuietMs) ||
                running.elapsed() > kRereadBoundMs)
                break;
        }
    }
    rereading_ = false;
    // The re-read is the tool's own check: the user's current cell stays where it was.
    SelectCell(column, row);
}

void TfrmSetup::CheckChannel(int asked)
{
    RereadDevice();
    ShowOutcome(ChannelOutcome(asked, reread_.StatusSeen(), reread_.Channel()));
}

void TfrmSetup::CheckOption(const QCheckBox* box, const QString& option)
{
    const bool asked = box->isChecked();
    RereadDevice();
    const std::optional<bool> device = box == ckRFack ? reread_.Ack() : reread_.Chk();
    ShowOutcome(OptionOutcome(option, asked, reread_.StatusSeen(), device));
}

// The status bar says what did not take and which rows the re-read left out; when all is well it
// shows the list file again.
void TfrmSetup::ShowOutcome(const QString& outcome)
{
    QStringList said;
    if (!outcome.isEmpty())
        said << outcome;
    if (const QString missing = MissingRowsText(reread_.MissingRows()); !missing.isEmpty())
        said << missing;
    if (!said.isEmpty())
        ShowStatus(said.join(QStringLiteral("; ")));
    else
        ShowStatus(QFileInfo::exists(listFileShown_) ? listFileShown_ : QString());
}
