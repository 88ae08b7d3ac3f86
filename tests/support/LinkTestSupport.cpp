/*
 * Closes the port before it resets the global link variables and names the port.
 */
#include "support/LinkTestSupport.h"

#include "link/Link.h"
#include "config/Rs232c.h"
#include "config/Settings.h"

void ResetLinkState(const QString& portName)
{
    ClosePort();
    portSearching = false;
    ClearReplySeen();
    rs232c = DefaultRs232c();
    rs232c.PortName = portName;
}
