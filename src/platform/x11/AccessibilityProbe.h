#pragma once

#include <optional>
#include <string>

namespace lirra::platform {

// The accessibility grant on Linux: Lirra can watch the shortcut and type the paste chord when
// an X display is reachable and offers XTEST and XInput 2. On Wayland, or with no display, it
// cannot, and the message says so plainly.
struct AccessibilityStatus {
    bool trusted = false;
    // Why not, for the user; absent when trusted.
    std::optional<std::string> message;

    friend bool operator==(const AccessibilityStatus&, const AccessibilityStatus&) = default;
};

// Reads the session type from the environment and asks the display; logs what it finds when
// that changes.
AccessibilityStatus probeAccessibility();

} // namespace lirra::platform
