#pragma once

#include <optional>
#include <string>

namespace lirra::platform {

// The accessibility grant on Linux: whether Lirra can watch the dictation shortcut and type the
// paste keystroke on this desktop, and when not, why and what helps, in plain words.
struct AccessibilityStatus {
    bool trusted = false;
    // Why not, for the user; absent when trusted.
    std::optional<std::string> message;

    friend bool operator==(const AccessibilityStatus&, const AccessibilityStatus&) = default;
};

} // namespace lirra::platform
