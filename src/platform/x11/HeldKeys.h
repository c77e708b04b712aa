#pragma once

#include <bitset>
#include <cstdint>

#include "platform/x11/KeyboardEvent.h"

namespace lirra::platform {

// Which shortcut keys are down, followed from raw key presses and releases (which carry no
// modifier state of their own); turns each into a KeyboardEvent.
class HeldKeys {
public:
    static constexpr std::size_t keyCount = 128;

    explicit HeldKeys(std::bitset<keyCount> down = {}) : down_(down) {}

    KeyboardEvent press(std::uint16_t keyCode);
    KeyboardEvent release(std::uint16_t keyCode);

private:
    KeyboardEvent event(KeyboardEvent::Type type, std::uint16_t keyCode, bool isAutoRepeat) const;
    ShortcutModifiers modifiers() const;

    std::bitset<keyCount> down_;
};

} // namespace lirra::platform
