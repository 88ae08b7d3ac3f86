// The other replies of remote setup: a slot line names a row 1 to 100 and, for a remote, an ID of
// the form XXXX-XXXX, a channel "%2d" of 0 to 255 and one of the two conditions, and an empty slot
// none of these; a remote's key names at most nine characters. A row filled from a slot line is
// written to the list file and restores its comment, so no device text can break a record. The
// same line always gives the same reply.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "base/FieldText.h"
#include "fuzz/RoundTripChecks.h"
#include "setup/DeviceListFile.h"
#include "setup/SetupReply.h"

namespace {

bool IsIdForm(const QString& id)
{
    if (id.size() != 9 || id[4] != u'-')
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        if (i != 4 && HexDigitValue(id[i]) < 0)
            return false;
    }
    return true;
}

void CheckSlot(const SlotReport& slot)
{
    if (slot.row < 1 || slot.row > kListRows)
        FailCheck("slot row out of range", slot.row);
    if (slot.empty) {
        if (!slot.condition.isEmpty() || !slot.deviceId.isEmpty() || !slot.rch.isEmpty())
            FailCheck("an empty slot carries a remote", slot.row);
        return;
    }
    if (!IsIdForm(slot.deviceId))
        FailCheck("slot ID not of the form XXXX-XXXX", slot.row);
    bool ok = false;
    const int channel = slot.rch.trimmed().toInt(&ok);
    if (!ok || channel < 0 || channel > 255 || slot.rch != FormatRch(channel))
        FailCheck("slot channel out of range", slot.row);
    if (slot.condition != ConditionActive() && slot.condition != ConditionPaused())
        FailCheck("slot condition unknown", slot.row);

    DeviceListRows rows;
    const auto i = static_cast<size_t>(slot.row - 1);
    rows[i] = {slot.condition, slot.deviceId, slot.rch, QStringLiteral("comment, MEM:x")};
    const DeviceListComments read = ParseDeviceListFile(FormatDeviceListFile(rows));
    if (read[i] != rows[i].comment)
        FailCheck("a row from a slot line does not restore its comment", slot.row);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const SetupReply reply = ParseSetupReply(line);
    switch (reply.kind) {
    case SetupReply::Kind::Slot:
        CheckSlot(reply.slot);
        break;
    case SetupReply::Kind::RemoteKey:
        if (reply.remoteId.size() > 9)
            FailCheck("remote ID longer than nine characters", static_cast<int>(reply.remoteId.size()));
        break;
    case SetupReply::Kind::Already:
    case SetupReply::Kind::Ignored:
        if (!(reply.slot == SlotReport{}) || !reply.remoteId.isEmpty())
            FailCheck("a reply that is no slot or key carries one");
        break;
    }
    if (!(ParseSetupReply(line) == reply))
        FailCheck("two reads of a setup reply differ");
    return 0;
}
