// The RF status line of remote setup: the channel choices are the model's channels ("%02dch", each
// reading back as its channel) with the one selected within them or none, PID and device ID hold
// at most nine characters, and a list file named by that device ID stays in its folder with its
// suffix. The same line always gives the same status.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "fuzz/RoundTripChecks.h"
#include "setup/DeviceListFile.h"
#include "setup/RfStatus.h"

namespace {

const QString kFolder = QStringLiteral("/lists/");

void CheckChannels(const QByteArray& line, const RfChannelChoices& choices)
{
    const QList<int> channels = RfChannelsForLine(line);
    if (choices.items.size() != channels.size() || choices.items.size() > 16)
        FailCheck("channel choices are not the model's", static_cast<int>(choices.items.size()));
    for (qsizetype i = 0; i < channels.size(); ++i) {
        if (choices.items[i] != RfChannelItem(channels[i]) ||
            RfChannelOfChoice(choices.items[i]) != channels[i])
            FailCheck("a channel choice does not read back as its channel", channels[i]);
    }
    if (choices.selected < -1 || choices.selected >= choices.items.size())
        FailCheck("selected channel out of range", choices.selected);
}

void CheckListFileName(const QString& deviceId)
{
    const std::optional<QString> name = DeviceListFileName(kFolder, "V-QX-HV55", deviceId);
    if (!name)
        return;
    const QString rest = name->mid(kFolder.size());
    if (!name->startsWith(kFolder) || rest.contains(u'/') || rest.contains(u'\\') ||
        rest.contains(QLatin1String("..")) || !rest.endsWith(QLatin1String(".Txt")) ||
        rest.size() != 9 + 9 + 4)
        FailCheck("a list file name leads elsewhere");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RfStatus status = ParseRfStatus(line);
    if (status.channels)
        CheckChannels(line, *status.channels);
    if (status.pid && status.pid->size() > 9)
        FailCheck("PID longer than nine characters", static_cast<int>(status.pid->size()));
    if (status.deviceId && status.deviceId->size() > 9)
        FailCheck("device ID longer than nine characters", static_cast<int>(status.deviceId->size()));
    if (status.deviceId)
        CheckListFileName(*status.deviceId);
    if (!(ParseRfStatus(line) == status))
        FailCheck("two reads of a status line differ");
    return 0;
}
