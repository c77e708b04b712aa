/*
 * Reads the server's keymap into two tables: one from X keycode to shortcut key code, and one
 * holding each keycode's level-0 keysym. It also finds which modifier bits Super, Alt and NumLock
 * are bound to. Lookups go both ways through these tables, and lockVariants widens grab masks over
 * Caps Lock and NumLock.
 */
#include "platform/x11/X11Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/x11/KeyCodeTable.h"

namespace lirra::platform {

namespace {

// A key's shortcut code from the first of its first two levels the table knows (the keypad's
// digits sit on the second level).
std::optional<std::uint16_t> lookUp(Display* display, unsigned xKeycode)
{
    for (unsigned level = 0; level < 2; ++level) {
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(xKeycode), 0, static_cast<int>(level));
        if (keysym == NoSymbol)
            continue;
        if (const auto code = keyCodeForKeysym(keysym))
            return code;
    }
    return std::nullopt;
}

// The modifier bit a keysym's key is bound to, or 0.
unsigned maskOfKeysym(Display* display, XModifierKeymap* map, KeySym keysym)
{
    const KeyCode key = XKeysymToKeycode(display, keysym);
    if (key == 0)
        return 0;
    // The modifier map has 8 rows of max_keypermod keycodes each, and the row index is the bit.
    // For example, a key found in row 6 gives 1 << 6, which is Mod4Mask.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            if (map->modifiermap[modifier * map->max_keypermod + slot] == key)
                return 1U << modifier;
        }
    }
    return 0;
}

} // namespace

X11Keyboard::X11Keyboard(Display* display)
{
    int minimum = 0, maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    // The loop is bounded by the arrays' 256 slots as well as the server's range, and keycodes
    // outside both stay empty.
    for (int key = minimum; key <= maximum && key < static_cast<int>(keyCodes_.size()); ++key) {
        keyCodes_[static_cast<std::size_t>(key)] = lookUp(display, static_cast<unsigned>(key));
        primaryKeysyms_[static_cast<std::size_t>(key)] = XkbKeycodeToKeysym(display, static_cast<KeyCode>(key), 0, 0);
    }
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    // Only a binding that is found replaces the Mod4 and Mod1 defaults. NumLock has no default and
    // stays 0 when it is unbound.
    if (const unsigned super = maskOfKeysym(display, map, XK_Super_L))
        superMask_ = super;
    if (const unsigned alt = maskOfKeysym(display, map, XK_Alt_L))
        altMask_ = alt;
    numLockMask_ = maskOfKeysym(display, map, XK_Num_Lock);
    XFreeModifiermap(map);
}

std::optional<std::uint16_t> X11Keyboard::keyCode(unsigned xKeycode) const
{
    return xKeycode < keyCodes_.size() ? keyCodes_[xKeycode] : std::nullopt;
}

std::optional<KeyCode> X11Keyboard::xKeycode(std::uint16_t keyCode) const
{
    // The key of the keysym the table lists first (Alt_R rather than an AltGr key), else any.
    if (const auto keysym = keysymForKeyCode(keyCode)) {
        const auto key = std::ranges::find(primaryKeysyms_, *keysym);
        if (key != primaryKeysyms_.end())
            return static_cast<KeyCode>(key - primaryKeysyms_.begin());
    }
    // Fallback: the lowest keycode whose table entry matches.
    const auto key = std::ranges::find(keyCodes_, std::optional(keyCode));
    return key == keyCodes_.end() ? std::nullopt : std::optional(static_cast<KeyCode>(key - keyCodes_.begin()));
}

unsigned X11Keyboard::modifierMask(ShortcutModifiers modifiers) const
{
    unsigned mask = 0;
    if (modifiers.contains(ShortcutModifiers::command))
        mask |= superMask_;
    if (modifiers.contains(ShortcutModifiers::control))
        mask |= ControlMask;
    if (modifiers.contains(ShortcutModifiers::option))
        mask |= altMask_;
    if (modifiers.contains(ShortcutModifiers::shift))
        mask |= ShiftMask;
    return mask;
}

std::vector<unsigned> X11Keyboard::lockVariants(unsigned mask) const
{
    // For example, with Mod4 and NumLock on Mod2, this gives 0x40, 0x42, 0x50 and 0x52. Without
    // NumLock, only the first two are returned.
    std::vector<unsigned> variants { mask, mask | LockMask };
    if (numLockMask_ != 0) {
        variants.push_back(mask | numLockMask_);
        variants.push_back(mask | numLockMask_ | LockMask);
    }
    return variants;
}

} // namespace lirra::platform
