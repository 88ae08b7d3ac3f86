/*
 * Lets one user at a time have the port, by keeping that user's name from construction to
 * destruction of the granted claim.
 */
#include "link/PortClaim.h"

#include "link/Link.h"

namespace {

QString holder; // GUI thread only

} // namespace

PortClaim::PortClaim(const QString& what)
{
    if (!holder.isEmpty()) {
        if (LinkView* view = CurrentLinkView())
            view->ShowPortBusy(PortBusyText(what, holder));
        return;
    }
    holder = what;
    granted_ = true;
}

PortClaim::~PortClaim()
{
    // A refused claim must not clear the name of the user that still runs.
    if (granted_)
        holder.clear();
}

QString PortHolder()
{
    return holder;
}

QString PortBusyText(const QString& what, const QString& holder)
{
    return QStringLiteral("%1: the port is busy (%2 running)").arg(what, holder);
}
