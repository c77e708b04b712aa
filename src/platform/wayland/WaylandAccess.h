#pragma once

#include <optional>
#include <string>

#include "platform/AccessibilityStatus.h"

namespace lirra::platform {

// Which way this Wayland desktop offers for each part of a dictation; absent where it offers none.
struct WaylandPaths {
    std::optional<std::string> shortcut;
    std::optional<std::string> paste;
    std::optional<std::string> clipboard;

    friend bool operator==(const WaylandPaths&, const WaylandPaths&) = default;
};

// Asks the session bus for the desktop portal and the compositor for its protocols.
WaylandPaths probeWaylandPaths();

// Trusted when both the shortcut and the paste keystroke have a way; otherwise what does not
// work, what still does, and what helps.
AccessibilityStatus accessibilityOf(const WaylandPaths& paths);

} // namespace lirra::platform
