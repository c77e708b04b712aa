#pragma once

#include <optional>

#include "core/DictationShortcut.h"
#include "log/Logger.h"
#include "platform/ShortcutListener.h"

namespace lirra::platform {

// Runs the shortcut listener only while access is granted, restarts it for a new shortcut, and
// remembers a failed start until the user asks for a retry.
class ShortcutActivationController {
public:
    enum class State { needsAccess, ready, failed };

    explicit ShortcutActivationController(ShortcutListener& listener);

    State state() const { return state_; }
    State reconcile(bool accessGranted, const DictationShortcut& shortcut, bool retry);

private:
    void activate(const DictationShortcut& shortcut);

    State state_ = State::needsAccess;
    ShortcutListener& listener_;
    std::optional<DictationShortcut> selectedShortcut_;
    log::Logger logger_;
};

} // namespace lirra::platform
