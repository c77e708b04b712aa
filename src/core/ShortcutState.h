#pragma once

#include <optional>

#include "core/ShortcutEvent.h"

namespace lirra {

// Turns the key-down/key-up reports of one key into edges; the repeated key-down reports of
// a held key produce none.
struct ShortcutState {
    bool isPressed = false;

    std::optional<ShortcutEvent> update(bool isDown);
};

} // namespace lirra
