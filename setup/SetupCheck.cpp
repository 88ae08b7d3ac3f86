/*
 * Decides whether a command took effect by comparing what was asked with what the device reports
 * afterwards. AnswersSlotCommand matches a single slot line to its command, ListReread gathers one
 * reading of status and list, and the outcome functions turn the result into text, empty when
 * there is nothing to tell. A reading begins with Start, which clears the previous one; status and
 * slot lines may then come in any order.
 */
#include "setup/SetupCheck.h"

#include <QStringList>

namespace {

const char* ActionName(SlotCommand::Action action)
{
    switch (action) {
    case SlotCommand::Action::Pause:
        return "Pause";
    case SlotCommand::Action::Resume:
        return "Resume";
    case SlotCommand::Action::Delete:
        break;
    }
    return "Delete";
}

bool ValidRow(int row)
{
    // Guards the index row - 1: row 0 would wrap to a huge size_t.
    return row >= 1 && row <= kCheckRows;
}

QString Held(const RowState& now)
{
    // The condition alone decides whether a row is occupied; any text other than the paused one
    // reads as active.
    if (now.condition.isEmpty())
        return QStringLiteral("no remote there");
    const QString state =
        now.condition == ConditionPaused() ? QStringLiteral("paused") : QStringLiteral("active");
    return QStringLiteral("%1 %2").arg(now.deviceId, state);
}

} // namespace

std::optional<int> RfStatusChannel(const RfStatus& status)
{
    // The selection is -1 when the reported channel is not among the model's choices, so it is
    // checked before it serves as an index.
    if (!status.channels || status.channels->selected < 0 ||
        status.channels->selected >= status.channels->items.size())
        return std::nullopt;
    return RfChannelOfChoice(status.channels->items[status.channels->selected]);
}

bool AnswersSlotCommand(const SlotCommand& command, const SlotReport& report)
{
    if (report.row != command.row)
        return false;
    // An empty slot's report carries no device ID, so a delete is matched by row and emptiness
    // alone.
    if (command.action == SlotCommand::Action::Delete)
        return report.empty;
    return !report.empty && report.deviceId.compare(command.deviceId, Qt::CaseInsensitive) == 0;
}

void ListReread::Start(const std::array<bool, kCheckRows>& heldBefore, int deletedRow)
{
    *this = ListReread();
    heldBefore_ = heldBefore;
    deletedRow_ = deletedRow;
}

void ListReread::TakeStatus(std::optional<int> channel, std::optional<bool> ack, std::optional<bool> chk)
{
    // Each status line replaces all three values, so one that lacks a token clears what an earlier
    // line gave.
    statusSeen_ = true;
    channel_ = channel;
    ack_ = ack;
    chk_ = chk;
}

void ListReread::TakeSlot(int row)
{
    if (ValidRow(row))
        listed_[static_cast<size_t>(row - 1)] = true;
}

bool ListReread::Listed(int row) const
{
    return ValidRow(row) && listed_[static_cast<size_t>(row - 1)];
}

QList<int> ListReread::MissingRows() const
{
    QList<int> rows;
    for (int row = 1; row <= kCheckRows; ++row) {
        const size_t i = static_cast<size_t>(row - 1);
        // With rows 1, 2 and 3 held before, row 2 deleted and only row 1 listed, the result is row
        // 3. A deletedRow_ of 0 excludes nothing, as rows start at 1.
        if (heldBefore_[i] && !listed_[i] && row != deletedRow_)
            rows.append(row);
    }
    return rows;
}

QString SlotCommandOutcome(const SlotCommand& command, const RowState& now, bool statusSeen)
{
    bool took = false;
    switch (command.action) {
    case SlotCommand::Action::Pause:
        took = now.deviceId == command.deviceId && now.condition == ConditionPaused();
        break;
    case SlotCommand::Action::Resume:
        took = now.deviceId == command.deviceId && now.condition == ConditionActive();
        break;
    case SlotCommand::Action::Delete:
        took = now.condition.isEmpty();
        break;
    }
    // A matching row is not enough: without a status line it may only show what was known before
    // the command.
    if (took && statusSeen)
        return {};
    const QString what = QStringLiteral("%1 of row %2 (%3)")
                             .arg(QLatin1String(ActionName(command.action)))
                             .arg(command.row)
                             .arg(command.deviceId);
    if (!statusSeen)
        return what +
               QStringLiteral(
                   " not confirmed: the device did not answer the re-read; row %1 shows %2 as last reported")
                   .arg(command.row)
                   .arg(Held(now));
    return what +
           QStringLiteral(" did not take: the device holds %1 in row %2").arg(Held(now)).arg(command.row);
}

QString ChannelOutcome(int asked, bool statusSeen, std::optional<int> deviceChannel)
{
    // A status line without a usable channel counts as no answer, and this test must come before
    // deviceChannel is dereferenced.
    if (!statusSeen || !deviceChannel)
        return QStringLiteral("RF channel change to %1 not confirmed: the device did not report its channel")
            .arg(asked);
    if (*deviceChannel == asked)
        return {};
    return QStringLiteral("RF channel change to %1 did not take: the device is on channel %2")
        .arg(asked)
        .arg(*deviceChannel);
}

QString OptionOutcome(const QString& option, bool asked, bool statusSeen, std::optional<bool> device)
{
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    if (!statusSeen || !device)
        return QStringLiteral("%1 %2 not confirmed: the device did not report it").arg(option, onOff(asked));
    if (*device == asked)
        return {};
    return QStringLiteral("%1 %2 did not take: the device has it %3")
        .arg(option, onOff(asked), onOff(*device));
}

QString MissingRowsText(const QList<int>& rows)
{
    if (rows.isEmpty())
        return {};
    QStringList numbers;
    for (int row : rows)
        numbers << QStringLiteral("%1").arg(row, 3, 10, QLatin1Char('0'));
    return QStringLiteral(
               "The device listed fewer remotes than before (not listed: %1); those rows and their "
               "records are kept")
        .arg(numbers.join(QStringLiteral(", ")));
}
