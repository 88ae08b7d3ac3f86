/*
 * Asks the device on the open port who it is and turns the answer into an identity and messages.
 * ReadDeviceIdentity puts an IdentityProbe in place of the current reply target, sends the request
 * and waits until a line decides or the time runs out. IdentityFromLines judges the collected
 * lines, and the probe uses it on single lines to know when to stop. IdentityProblem and
 * OtherModelAdvice only word the result.
 */
#include "link/DeviceIdentity.h"

#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/PortSearch.h"
#include "link/ReplyRouter.h"
#include "link/ReplyTarget.h"

namespace {

// Collects the lines of normal routing while the identification request is answered; each is
// passed on to the log of the target it borrowed the routing from.
class IdentityProbe : public ReplyTarget
{
  public:
    explicit IdentityProbe(ReplyTarget* previous) : previous_(previous) {}

    QStringList lines;
    bool decided = false;

    void AppendRecvLog(const QString& line) override
    {
        if (previous_)
            previous_->AppendRecvLog(line);
        Take(line);
    }

    // Search lines arrive as raw bytes and are turned into display text first; they are not passed
    // to the borrowed target's log.
    void OnSearchLine(const QByteArray& line) override { Take(ReplyDisplayText(line)); }

  private:
    void Take(const QString& line)
    {
        lines << line;
        // Each line is judged alone, so a deciding line sets the flag at once, while undecided
        // ones are only kept for the final judgement.
        if (IdentityFromLines({line}).answer != DeviceIdentity::Answer::Unknown) {
            decided = true;
            WakeWaits();
        }
    }

    ReplyTarget* previous_;
};

QString Latin1(const QByteArray& text)
{
    return QString::fromLatin1(text);
}

} // namespace

DeviceIdentity IdentityFromLines(const QStringList& lines)
{
    DeviceIdentity identity;
    for (const QString& line : lines) {
        // Within one line the served model wins over the loader, and the loader over other models;
        // an earlier deciding line wins over a later one. An empty name is skipped because every
        // text contains it.
        if (!deviceName.isEmpty() && line.contains(Latin1(deviceName))) {
            identity.answer = DeviceIdentity::Answer::Expected;
            identity.line = line;
            return identity;
        }
        if (!loaderName.isEmpty() && line.contains(Latin1(loaderName))) {
            identity.answer = DeviceIdentity::Answer::Loader;
            identity.line = line;
            return identity;
        }
        // modelNames[0] stands for no model at all.
        for (size_t kind = 1; kind < modelNames.size(); ++kind) {
            if (modelNames[kind] != deviceName && line.contains(Latin1(modelNames[kind]))) {
                identity.answer = DeviceIdentity::Answer::OtherModel;
                identity.line = line;
                identity.otherModel = Latin1(modelNames[kind]);
                return identity;
            }
        }
    }
    // With no lines the answer keeps its default, Silent.
    if (!lines.isEmpty()) {
        identity.answer = DeviceIdentity::Answer::Unknown;
        identity.line = lines.first();
    }
    return identity;
}

DeviceIdentity ReadDeviceIdentity()
{
    ReplyTarget* previous = CurrentReplyTarget();
    IdentityProbe probe(previous);
    SetReplyTarget(&probe);
    SendCommand(kProbeCommand);
    WaitFor([&probe] { return probe.decided; }, kProbeWaitMs);
    // The probe is a local object, so the routing must leave it before the function returns.
    SetReplyTarget(previous);
    return IdentityFromLines(probe.lines);
}

QString IdentityProblem(const DeviceIdentity& identity, const QString& port, bool loaderAccepted)
{
    if (identity.Accepted(loaderAccepted))
        return QString();
    const QString device = Latin1(deviceName);
    const QString expected = loaderAccepted
                                 ? QStringLiteral("%1 or its boot loader %2").arg(device, Latin1(loaderName))
                                 : device;
    switch (identity.answer) {
    // Expected has already returned above, and Loader gets this far only when it is not accepted.
    case DeviceIdentity::Answer::Expected:
        break;
    case DeviceIdentity::Answer::Loader:
        // The texts go into one arg call, so a percent sign with a digit in the device's own line
        // is not taken for a place marker.
        return QStringLiteral("the device on %1 is in its boot loader (\"%2\"), not running as %3; update "
                              "its firmware to bring it back")
            .arg(port, identity.line, device);
    case DeviceIdentity::Answer::OtherModel:
        return QStringLiteral("the device on %1 answers as %2, not as %3 (\"%4\"); for it use --model %2")
            .arg(port, identity.otherModel, expected, identity.line);
    case DeviceIdentity::Answer::Unknown:
        return QStringLiteral("the device on %1 does not answer as %2: it said \"%3\"")
            .arg(port, expected, identity.line);
    case DeviceIdentity::Answer::Silent:
        return QStringLiteral("no answer on %1 to the identification request within %2 ms")
            .arg(port)
            .arg(kProbeWaitMs);
    }
    return QString();
}

QString OtherModelAdvice(const DeviceIdentity& identity, const QString& port)
{
    if (identity.answer != DeviceIdentity::Answer::OtherModel)
        return QString();
    return QStringLiteral("%1 answers as %2: run %3").arg(port, identity.otherModel, ToolExecutableFor(identity.otherModel));
}
