#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/ShortcutModifiers.h"

namespace lirra::platform {

// The keyboard of one X display seen through the key-code table: which X keycode is which
// shortcut key, and which modifier bits stand for Command (Super), Option (Alt) and NumLock.
// Read once from the server; read again after a MappingNotify.
class X11Keyboard {
public:
    explicit X11Keyboard(Display* display);

    std::optional<std::uint16_t> keyCode(unsigned xKeycode) const;
    std::optional<KeyCode> xKeycode(std::uint16_t keyCode) const;
    unsigned modifierMask(ShortcutModifiers modifiers) const;
    // The masks a grab must cover so that Caps Lock and NumLock do not hide the combination.
    std::vector<unsigned> lockVariants(unsigned mask) const;

private:
    std::array<std::optional<std::uint16_t>, 256> keyCodes_ {};
    std::array<KeySym, 256> primaryKeysyms_ {};
    unsigned superMask_ = Mod4Mask;
    unsigned altMask_ = Mod1Mask;
    unsigned numLockMask_ = 0;
};

} // namespace lirra::platform
