#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "platform/PasteChord.h"

struct zwp_virtual_keyboard_v1;
struct zwp_virtual_keyboard_manager_v1;
struct wl_seat;

namespace lirra::platform {

// A keyboard of our own on a wlroots compositor (sway, Hyprland, river...), through the
// virtual-keyboard protocol: it uploads a plain US keymap and types the paste chord with it.
// Used on its connection's thread only.
class VirtualKeyboard {
public:
    // nullptr when the keymap cannot be made or handed over.
    static std::unique_ptr<VirtualKeyboard> make(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat);
    ~VirtualKeyboard();

    // Presses Control (and Shift) and V, then lets them go in reverse order, with the modifier
    // state a real keyboard would report between the keys.
    bool type(const PasteChord& chord);

private:
    struct Key {
        std::uint32_t evdevCode;
        // The modifier mask the key holds while down; 0 for V.
        std::uint32_t modifierMask;
    };

    VirtualKeyboard(zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap);
    std::vector<Key> keysFor(const PasteChord& chord) const;
    void send(const Key& key, bool down, std::uint32_t& modifiers);

    zwp_virtual_keyboard_v1* keyboard_;
    xkb_keymap* keymap_;
};

} // namespace lirra::platform
