/*
 * Answers a quit request: an ordinary quit goes ahead, and a quit that installs an update goes
 * ahead only if the gate grants the installation reservation.
 */
#include "updates/UpdateTerminationDelegate.h"

namespace lirra::updates {

UpdateTerminationDelegate::TerminateReply UpdateTerminationDelegate::applicationShouldTerminate() const
{
    if (!isUpdateInstallation())
        return TerminateReply::terminateNow;
    if (!gate)
        return TerminateReply::terminateCancel;
    return gate->reserveInstallation() ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}

} // namespace lirra::updates
