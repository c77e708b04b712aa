#pragma once

#include "core/ShortcutEvent.h"

namespace lirra {

// Onboarding's test that the user can operate the shortcut: one full press and release.
struct ShortcutCheck {
    bool isHeld = false;
    bool succeeded = false;

    void receive(ShortcutEvent event);
    // Pressed and released at least once, and not held now.
    bool canContinue() const { return succeeded && !isHeld; }
};

} // namespace lirra
