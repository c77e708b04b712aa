#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/ShortcutEvent.h"
#include "platform/ShortcutListener.h"

namespace lirra::platform {

// The global shortcut listener as the application drives it: edges go to one callback, and
// listening can be paused without giving the shortcut up.
class DictationHotkey : public ShortcutListener {
public:
    using EventCallback = std::function<void(ShortcutEvent)>;

    // Edges may arrive on any thread.
    virtual void setOnEvent(EventCallback onEvent) = 0;
    // While disabled new presses are ignored and a held shortcut is released.
    virtual void setEnabled(bool enabled) = 0;
    // Why the last start failed, in words for the user, where the listener knows more than the log.
    virtual std::optional<std::string> lastFailure() const { return std::nullopt; }
};

} // namespace lirra::platform
