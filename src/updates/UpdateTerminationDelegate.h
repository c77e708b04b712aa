#pragma once

#include <functional>
#include <memory>

#include "core/UpdateActivityGate.h"

namespace lirra::updates {

// Decides whether the application may quit: an ordinary quit always may; a quit that installs
// an update only when no dictation work holds a lease on the gate.
class UpdateTerminationDelegate {
public:
    enum class TerminateReply { terminateNow, terminateCancel };

    std::shared_ptr<UpdateActivityGate> gate;
    std::function<bool()> isUpdateInstallation = [] { return false; };

    TerminateReply applicationShouldTerminate() const;
};

} // namespace lirra::updates
