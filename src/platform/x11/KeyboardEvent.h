#pragma once

#include <cstdint>

#include "core/ShortcutModifiers.h"

namespace lirra::platform {

// One keyboard event in the shortcut's terms: modifier keys change the flags, other keys go
// down and up; a key-down of a key already down is an auto-repeat.
struct KeyboardEvent {
    enum class Type { keyDown, keyUp, flagsChanged };

    Type type = Type::keyDown;
    std::uint16_t keyCode = 0;
    bool isAutoRepeat = false;
    // The four modifiers held once the event has happened.
    ShortcutModifiers modifiers;
    // Whether the event's own key is down once the event has happened.
    bool keyIsDown = false;
};

} // namespace lirra::platform
