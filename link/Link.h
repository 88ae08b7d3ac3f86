#pragma once
// The one door to the device: open and configure the port, frame and send commands, wait for the
// answer while the GUI stays responsive, and show the link state. GUI thread only.

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "link/AnswerLedger.h"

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
// Waits, events running, until what was written has left the port (at most boundMs), so that a wait
// for the answer that follows starts when the device can have had the whole of it. True when the
// output is out; false when it was still going at the bound or the port is closed or failed.
bool DrainOutput(uint32_t boundMs);
// Waits up to ms for done() to hold, with events running, and returns whether it held. done() is
// tested again whenever the reply flag is set or WakeWaits is called, so whoever makes it true calls
// one of them.
bool WaitFor(const std::function<bool()>& done, uint32_t ms);
// Makes the waits in progress test their conditions again.
void WakeWaits();

// One operation's exchange with the device, in which every answer goes to the line it belongs to
// (AnswerLedger). An exchange starts once the line has been quiet for the receive time-out, so
// nothing of an earlier operation (its closing "Setup:EXIT" included) is counted for its lines.
using LineTicket = AnswerLedger::Ticket;
// Waits until the line has been quiet for the receive time-out (at most kExchangeQuietBoundMs),
// then opens an exchange with no line owed anything.
void BeginExchange();
// Closes the exchange: answers that arrive from now on are not counted.
void EndExchange();
// Writes one line of the exchange. Before it writes, the link takes in every byte already
// received, waits while a reply line is half received (for its end or the quiet time), and waits
// for the second half of an answer that comes in two ("Ksave": its ACK and its line) or the quiet
// time. Nothing received before the line was written counts for it. reply: the text its reply
// line begins with (exactReply: equals). kNoTicket when nothing was written: no exchange is
// open, the port is closed or faulted, or the exchange is out of step.
LineTicket SendLine(const QByteArray& text, LineAnswer answer, const QString& label, const QByteArray& reply = {},
                    bool exactReply = false);
// Waits up to ms for done() as WaitFor does, and ends early when the exchange goes out of step.
bool WaitInExchange(const std::function<bool()>& done, uint32_t ms);
// The line owes nothing any more: an ACK that comes for it later is a surplus.
void ReleaseLine(LineTicket ticket);
// The exchange's ledger: what each line took, and whether an ACK came that no line was owed.
const AnswerLedger& ExchangeLedger();
// The bound on the quiet wait of BeginExchange: a device that never falls silent does not hold an
// operation up for ever.
inline constexpr uint32_t kExchangeQuietBoundMs = 2000;

// The open port's line has hung up (its adapter was pulled out).
bool PortHungUp();

// Hooks of the receive side (GUI thread, inside a hand-over): bytes arrived; an ACK byte arrived.
void NoteInputArrived();
void NoteAckArrived();

// No further byte is read while a received frame is being handled, so a wait entered then can only
// run out: it returns at once, after this report. The default report stops a debug build and warns
// in a release build; tests install one that fails the running test. Empty puts the default back.
using HandOverWaitReport = std::function<void(const char* message)>;
void SetHandOverWaitReport(HandOverWaitReport report);
void ShowLinkStatus();

// A port that did not open, with the errno of the attempt and why, in plain words, as found then.
struct PortOpenFailure
{
    QString port;
    int errnoValue = 0;
    QString problem{};
};
// The errno of the last OpenPort (0 when it succeeded).
int LastPortOpenErrno();
// Why the last OpenPort failed, in plain words, as found at that moment (the program that held the
// port then, even if it has let go since); empty when it succeeded.
QString LastPortOpenProblem();
// The failed opens since ForgetPortOpenFailures, oldest first (a search's candidates among them).
QList<PortOpenFailure> PortOpenFailures();
void ForgetPortOpenFailures();

// The port lost to a hang-up (adapter pulled out) while open, which the link reopens by itself when
// the same adapter appears under the same name again (AdapterIdentity: a stable name in common, or
// the same USB serial number and product), as long as PortName still names it and nobody holds the
// port; it then says so in the receive log and sends nothing. Another adapter that the kernel gives
// the freed name is not opened, and the log says so once. Empty when none is awaited. Any
// other successful OpenPort forgets it.
QString PortAwaitingReplug();

// A port lost to a hang-up may come back with another device behind it (on a bench the cable
// moves from unit to unit behind the same adapter): from the hang-up on, the device counts as
// unknown until something that asked it ("V") confirms it, and the windows send nothing else
// before that. A search that found a device confirms it as well.
bool DeviceIdentityUnconfirmed();
void ConfirmDeviceIdentity();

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
    // Why the port did not open, in plain words (after ":OFF" went to the link panel); empty once
    // a port has opened, so that an explanation still shown can be withdrawn.
    virtual void ShowPortError(const QString&) {}
};
void SetLinkView(LinkView* view);
LinkView* CurrentLinkView();

// Receives every finished frame as a reply line, routed by mode.
void SetReplyTarget(ReplyTarget* target);
ReplyTarget* CurrentReplyTarget();
