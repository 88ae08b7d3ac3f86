#pragma once
// The --verbose log of vqx-cli: every command the link writes to the port, every frame it hands on
// as a reply line and every signal byte (the acknowledgement, and the boot loader's full stop while
// it counts as one), in the order the link meets them, marked as the service log marks them.

#include <functional>

#include <QString>

// Where the wire lines go, each marked with kWireSentMark or kWireReceivedMark; none: the log is
// off.
void SetWireLog(std::function<void(const QString& line)> sink);
