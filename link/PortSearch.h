#pragma once
// The search for the port the device answers on, without windows: each candidate port is opened
// with the current settings and sent the "V" probe; the first that answers within a second becomes
// PortName. The COM dialog and the command line run the same search; hooks let a caller show what
// happens on the way. GUI thread only.

#include <cstdint>
#include <functional>

#include <QString>
#include <QStringList>

#include "link/DeviceIdentity.h"
#include "link/PortError.h"

inline constexpr char kProbeCommand[] = "V";
inline constexpr uint32_t kProbeWaitMs = 1000;

struct PortSearchHooks
{
    std::function<void()> started;                     // before the first candidate
    std::function<void(const QString& port)> opened;   // a candidate opened and is probed
    std::function<void(const QString& port)> answered; // a candidate answered; the search ends
};

enum class PortProbeResult { NotOpened, Silent, OtherModel, Answered };

// Tries each candidate port (PortCandidates) with the probe and keeps the first that answers as
// PortName (an answer naming the model or its boot loader; one naming another model is noted:
// OtherModelsHeard); every other setting and link flag is put back as it was. False when no port answered,
// or at once when a search is already running. Leaves the port closed. A search that found nothing
// shows the port as off, or "no serial port found" when there was no port to try at all, and why
// the ports that are there did not open.
bool SearchPortWith(const PortSearchHooks& hooks);

// Probes one port as the search does (only the port name differs from the settings) and puts every
// setting and link flag back afterwards; the port is left closed. NotOpened as well when a search
// is already running.
PortProbeResult ProbeOnePort(const QString& port);

// The ports of the last search or probe where a device of another model answered, and its answer.
struct OtherModelHeard
{
    QString port;
    DeviceIdentity identity;
};
QList<OtherModelHeard> OtherModelsHeard();

// Why the last search found nothing, in plain words: the devices of another model it heard
// ("/dev/ttyUSB1 answers as V-QX-PLNW: run vqx-tool-plnw"), then
// why the ports that are there did not open (failures: the search's failed opens). Empty when
// nothing is known.
QString SearchFailureText(const QList<FailedOpen>& failures);

// True from the start of a search or probe until it has put its snapshot back.
bool SearchPortRunning();

// Ends a running search after its current port; it then puts back its snapshot and returns.
void EndSearchPort();
