#pragma once

#include <optional>

#include "core/MicrophonePermissionState.h"

namespace lirra {

// Whether the shortcut can start a dictation now.
struct DictationReadiness {
    // The first thing that stands in the way.
    enum class Blocker { microphone, microphoneRestricted, accessibility, shortcut };

    MicrophonePermissionState microphone;
    bool accessibility = false;     // the accessibility permission is granted
    bool shortcutAvailable = false; // the global shortcut listener is running

    std::optional<Blocker> blocker() const;
    bool canUseShortcut() const { return !blocker(); }

    friend bool operator==(const DictationReadiness&, const DictationReadiness&) = default;
};

} // namespace lirra
