#include "link/PortSearch.h"

#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/Rs232c.h"

namespace {

bool searchRunning = false;

// Opens port under the search's rules and sends the probe; the port is closed again afterwards.
// portSearching must be set.
PortProbeResult ProbePort(const QString& port, const PortSearchHooks& hooks)
{
    rs232c.PortName = port;
    if (!OpenPort())
        return PortProbeResult::NotOpened;
    if (hooks.opened)
        hooks.opened(port);
    ClearReplySeen();
    SendCommand(kProbeCommand);
    const bool answered = WaitReply(kProbeWaitMs);
    ClosePort();
    return answered ? PortProbeResult::Answered : PortProbeResult::Silent;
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
    {
        SearchScope scope;
        if (!scope.Granted())
            return false;
        if (hooks.started)
            hooks.started();
        const QStringList candidates = PortCandidates();
        for (const QString& port : candidates) {
            if (ProbePort(port, hooks) == PortProbeResult::Answered) {
                if (hooks.answered)
                    hooks.answered(port);
                scope.KeepPortName(port);
                answered = true;
                break;
            }
            if (!portSearching)
                break;
        }
    }
    // A search that found nothing always says so: the port it puts back, shown as off.
    if (!answered)
        ShowLinkStatus();
    return answered;
}

PortProbeResult ProbeOnePort(const QString& port)
{
    SearchScope scope;
    if (!scope.Granted())
        return PortProbeResult::NotOpened;
    return ProbePort(port, PortSearchHooks{});
}
