#pragma once
// The link as vqx-cli uses it: the model and the settings taken from the tool's settings file (read
// only) and the options, the connection check, why a port does not open, and the link's reports.

#include <functional>

#include <QString>

#include "link/Link.h"

struct CliOptions;
class CliOutput;

// Sets the model (deviceName, loaderName), reads the settings file named by the options (or the
// tool executable's, beside programFolder) without ever writing it, and applies --port and --baud.
void ApplyCliSettings(const CliOptions& options, const QString& programFolder);

// Why the last attempt to open portName failed, in plain words, as found at the moment it failed;
// empty when the last open succeeded or was of another port.
QString PortOpenProblem(const QString& portName);

class CliConnection : public LinkView
{
  public:
    // searchAllowed: without --port the port is searched for when it does not open, as the window
    // does; a port named on the command line is used alone.
    CliConnection(CliOutput& output, bool searchAllowed);
    ~CliConnection() override;

    // The connection check: an open, sound port is kept; otherwise the port is (re)opened, searched
    // for when allowed. Says why on stderr and returns false when there is no link.
    bool Connect();
    bool Failed() const { return failed_; }
    bool Lost() const { return lost_; }

    // Also told when the port hangs up (the firmware update's own stop).
    std::function<void()> onLinkLost;

    void ShowLinkText(const QString&) override {}
    void LinkLost() override;
    void ShowPortBusy(const QString& text) override;

  private:
    CliOutput& output_;
    bool searchAllowed_;
    bool failed_ = false;
    bool lost_ = false;
};
