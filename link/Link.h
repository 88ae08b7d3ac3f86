#pragma once
// The one door to the device: open and configure the port, frame and send commands, wait for the
// answer while the GUI stays responsive, and show the link state. GUI thread only.

#include <cstdint>

#include <QByteArray>
#include <QString>

class QObject;
class ReplyTarget;

// The awaited answer has arrived. Cleared by SendCommand, set by the receive side.
bool ReplySeen();
void SetReplySeen();
void ClearReplySeen();

// A line error seen on the GUI side: the receive thread stops until the port is reopened.
void SetLinkFault();

// True while SearchPort runs: OpenPort and ClosePort leave the status bars alone, and replies are
// only tested for the identification.
extern bool portSearching;

bool OpenPort();
void ClosePort();
void SendCommand(const QByteArray& text);
bool WaitReply(uint32_t ms);
void ShowLinkStatus();

// Framing bytes for the current SendHead and SendDlmt.
QByteArray SendHeadBytes();
QByteArray SendDelimiterBytes();

// Where the link reports to the windows. The main window installs these once; without them the
// link works silently (tests, the simulator).
struct LinkView
{
    virtual ~LinkView() = default;
    // Panel 0 of the main window's and the firmware window's status bars.
    virtual void ShowLinkText(const QString& text) = 0;
    // The port hung up or failed while open (cable pulled, adapter removed).
    virtual void LinkLost() {}
    // Something that needs the port was refused because another user holds it (PortClaim).
    virtual void ShowPortBusy(const QString&) {}
};
void SetLinkView(LinkView* view);
LinkView* CurrentLinkView();

// Receives every finished frame as a reply line, routed by mode.
void SetReplyTarget(ReplyTarget* target);
ReplyTarget* CurrentReplyTarget();
