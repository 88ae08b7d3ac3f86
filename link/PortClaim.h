#pragma once
// One user of the port at a time. The start-up port search, the COM dialog and each device
// operation (register, read back, test fire, remote setup, firmware update) claim the port for their
// whole run. Their waits keep the GUI's events running, so a click can start a second user in the
// middle of the first; that second claim is refused and the main window says why in its status bar.
// Waiting for the first to end is not an option: the second would wait in a nested event loop that
// the first one's wait runs inside, and neither could ever return.

#include <QString>

class PortClaim
{
  public:
    // what names the new user in the refusal text, e.g. "Register".
    explicit PortClaim(const QString& what);
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // True when this claim holds the port; false when another user held it (already reported).
    bool Granted() const { return granted_; }
    explicit operator bool() const { return granted_; }

  private:
    bool granted_ = false;
};

// The names of the users that the link itself knows.
inline constexpr char kPortSearchUser[] = "port search";
inline constexpr char kComSettingsUser[] = "COM settings";

// The user that holds the port, empty when nobody does.
QString PortHolder();

// The status text shown when what is refused because holder has the port.
QString PortBusyText(const QString& what, const QString& holder);
