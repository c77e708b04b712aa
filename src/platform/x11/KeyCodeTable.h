#pragma once

#include <X11/X.h>

#include <cstdint>
#include <optional>

#include "core/ShortcutModifiers.h"

namespace lirra::platform {

// The one table between X keysyms and the shortcut's key codes (the macOS virtual key codes the
// core speaks): Command is Super, Option is Alt, and the left and right modifier keys are distinct.
// The first row wins both ways, so a key listed twice (Alt_R, then AltGr) is grabbed as the first.
std::optional<std::uint16_t> keyCodeForKeysym(KeySym keysym);
std::optional<KeySym> keysymForKeyCode(std::uint16_t keyCode);

// The modifier a modifier key belongs to (Shift for both Shift keys), or none for other keys.
ShortcutModifiers modifierOfKey(std::uint16_t keyCode);
bool isModifierKey(std::uint16_t keyCode);

} // namespace lirra::platform
