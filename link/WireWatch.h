#pragma once
// Watching the wire: every command the link writes, every reply frame it hands on and every
// signal byte it takes (the acknowledgement, or the boot loader's full stop while it counts as
// one), in the order the link meets them. For a verbose log; the link works the same without a
// watcher.

#include <functional>

#include <QByteArray>

enum class WireEvent
{
    Sent,       // a command, without the send head and delimiter
    SendFailed, // a command that did not go out whole
    Received,   // a reply frame, as the link hands it on
    Signal,     // one signal byte
};

using WireWatcher = std::function<void(WireEvent event, const QByteArray& bytes)>;

// Installs the watcher (none: stop watching). Set it before the port opens; it is called on the
// thread that hands the link's traffic on, one event at a time.
void SetWireWatcher(WireWatcher watcher);

// Called by the link.
void ReportWire(WireEvent event, const QByteArray& bytes);
