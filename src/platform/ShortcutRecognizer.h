#pragma once

#include <optional>

#include "core/DictationShortcut.h"
#include "core/ShortcutEvent.h"
#include "core/ShortcutState.h"
#include "log/Logger.h"
#include "platform/x11/KeyboardEvent.h"

namespace lirra::platform {

// Recognises one shortcut in a stream of keyboard events, whichever system delivers them (X11
// raw events, evdev devices): a key shortcut fires on the first non-repeat key-down with
// exactly its modifiers and releases on that key's key-up or as soon as one of its modifiers is
// let go; a lone modifier key is pressed while held. A press is always followed by exactly one
// release. Not thread-safe: its owner serialises the calls.
class ShortcutRecognizer {
public:
    ShortcutRecognizer(DictationShortcut shortcut, const log::Logger& logger);

    const DictationShortcut& shortcut() const { return shortcut_; }
    bool enabled() const { return enabled_; }
    bool isPressed() const { return state_.isPressed; }

    // Each answers the edge to report, if any.
    std::optional<ShortcutEvent> receive(const KeyboardEvent& event);
    // While disabled new presses are ignored; disabling releases a held shortcut.
    std::optional<ShortcutEvent> setEnabled(bool enabled);
    // Forgets any press and swallowed key-down, as when listening stops or starts anew.
    std::optional<ShortcutEvent> reset(DictationShortcut shortcut);
    std::optional<ShortcutEvent> release();

private:
    DictationShortcut shortcut_;
    const log::Logger& logger_;
    bool enabled_ = true;
    ShortcutState state_;
    bool consumedKeyDown_ = false;
};

} // namespace lirra::platform
