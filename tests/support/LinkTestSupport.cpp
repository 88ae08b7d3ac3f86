#include "support/LinkTestSupport.h"

#include "link/Link.h"
#include "link/Rs232c.h"

void ResetLinkState(const QString& portName)
{
    ClosePort();
    portSearching = false;
    ClearReplySeen();
    rs232c.PortName = portName;
    rs232c.BaudRate = 115200;
    rs232c.ByteSize = 8;
    rs232c.StopBits = 1;
    rs232c.Parity = QStringLiteral("NONE");
    rs232c.SendHead = QStringLiteral("無し");
    rs232c.SendDlmt = QStringLiteral("CRLF");
    rs232c.RecvDlmt = QStringLiteral("CRLF");
    rs232c.RecvTout = 100;
    rs232c.portOpen = false;
    rs232c.recvRunning = false;
    rs232c.linkFault = false;
}
