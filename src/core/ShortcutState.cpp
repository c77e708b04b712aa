/*
 * Reports an edge only when the key's state changes, and stores the new state.
 */
#include "core/ShortcutState.h"

namespace lirra {

std::optional<ShortcutEvent> ShortcutState::update(bool isDown)
{
    if (isDown == isPressed)
        return std::nullopt;
    isPressed = isDown;
    return isDown ? ShortcutEvent::pressed : ShortcutEvent::released;
}

} // namespace lirra
