#pragma once
// Puts the program-wide link state back to the defaults of a fresh start, with a chosen port.

#include <QString>

void ResetLinkState(const QString& portName);
