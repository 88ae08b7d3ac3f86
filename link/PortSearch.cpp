#include "link/PortSearch.h"

#include <QFileInfo>

#include "link/DeviceIdentity.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/PortError.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"

namespace {

bool searchRunning = false;
// What the last search or probe heard from devices of another model.
QList<OtherModelHeard> otherModelsHeard;

// Opens port under the search's rules and sends the probe; the port is closed again afterwards.
// An answer that names the model or its boot loader counts; one that names another model is noted.
// portSearching must be set.
PortProbeResult ProbePort(const QString& port, const PortSearchHooks& hooks)
{
    rs232c.PortName = port;
    if (!OpenPort())
        return PortProbeResult::NotOpened;
    if (hooks.opened)
        hooks.opened(port);
    const DeviceIdentity identity = ReadDeviceIdentity();
    ClosePort();
    switch (identity.answer) {
    case DeviceIdentity::Answer::Expected:
    case DeviceIdentity::Answer::Loader:
        return PortProbeResult::Answered;
    case DeviceIdentity::Answer::OtherModel:
        otherModelsHeard.append({port, identity});
        return PortProbeResult::OtherModel;
    case DeviceIdentity::Answer::Unknown:
    case DeviceIdentity::Answer::Silent:
        break;
    }
    return PortProbeResult::Silent;
}

// One search or probe at a time: a nested one would put back link flags that no longer match the
// port. Holds the flag and the snapshot for its lifetime.
class SearchScope
{
  public:
    SearchScope() : granted_(!searchRunning && !portSearching)
    {
        if (!granted_)
            return;
        searchRunning = true;
        snapshot_ = rs232c;
        portSearching = true;
    }
    ~SearchScope()
    {
        if (!granted_)
            return;
        portSearching = false;
        rs232c = snapshot_;
        searchRunning = false;
    }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;

    bool Granted() const { return granted_; }
    void KeepPortName(const QString& port) { snapshot_.PortName = port; }

  private:
    bool granted_;
    RS232C snapshot_;
};

} // namespace

bool SearchPortRunning()
{
    return searchRunning;
}

void EndSearchPort()
{
    // The search leaves its loop when it finds the flag cleared after its current port.
    portSearching = false;
}

bool SearchPortWith(const PortSearchHooks& hooks)
{
    bool answered = false;
    QList<FailedOpen> failures;
    bool nothingToTry = false;
    {
        SearchScope scope;
        if (!scope.Granted())
            return false;
        otherModelsHeard.clear();
        if (hooks.started)
            hooks.started();
        const QStringList candidates = PortCandidates();
        nothingToTry = candidates.isEmpty() && !QFileInfo::exists(SerialPort::DevicePathFor(rs232c.PortName));
        for (const QString& port : candidates) {
            const PortProbeResult result = ProbePort(port, hooks);
            if (result == PortProbeResult::NotOpened)
                failures.append({SerialPort::DevicePathFor(port), LastPortOpenErrno(), LastPortOpenProblem()});
            if (result == PortProbeResult::Answered) {
                if (hooks.answered)
                    hooks.answered(port);
                scope.KeepPortName(port);
                answered = true;
                ConfirmDeviceIdentity();
                break;
            }
            if (!portSearching)
                break;
        }
    }
    // A search that found nothing always says so: the port it puts back, shown as off, and why the
    // ports that are there did not open, as soon as that is known (at start-up too).
    if (!answered) {
        // With no serial port on the machine at all, ":OFF" behind a name would only puzzle.
        if (LinkView* view = CurrentLinkView(); view && nothingToTry)
            view->ShowLinkText(QLatin1String(kNoSerialPortFound));
        else
            ShowLinkStatus();
        const QString why = SearchFailureText(failures);
        if (LinkView* view = CurrentLinkView(); view && !why.isEmpty())
            view->ShowPortError(why);
    }
    return answered;
}

QList<OtherModelHeard> OtherModelsHeard()
{
    return otherModelsHeard;
}

QString SearchFailureText(const QList<FailedOpen>& failures)
{
    QStringList parts;
    for (const OtherModelHeard& heard : otherModelsHeard)
        parts << OtherModelAdvice(heard.identity, SerialPort::DevicePathFor(heard.port));
    const QString why = ExplainFailedSearch(failures, SerialPort::DevicePathFor(rs232c.PortName));
    if (!why.isEmpty())
        parts << why;
    return parts.join(QLatin1Char('\n'));
}

PortProbeResult ProbeOnePort(const QString& port)
{
    SearchScope scope;
    if (!scope.Granted())
        return PortProbeResult::NotOpened;
    otherModelsHeard.clear();
    return ProbePort(port, PortSearchHooks{});
}
