/*
 * Maps X keysyms to the shortcut's key codes through one static table, searched linearly in both
 * directions, and classifies key codes as modifiers. The modifier keys occupy one contiguous run
 * of codes, from rightCommand to function, which isModifierKey relies on.
 */
#include "platform/x11/KeyCodeTable.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>

namespace lirra::platform {

namespace {

struct KeyCodeRow {
    KeySym keysym;
    std::uint16_t keyCode;
};

// These codes run contiguously. isModifierKey counts the whole range, so Caps Lock and function
// are modifier keys there, while modifierOfKey gives them no modifier flag.
constexpr std::uint16_t rightCommand = 54;
constexpr std::uint16_t command = 55;
constexpr std::uint16_t shift = 56;
constexpr std::uint16_t capsLock = 57;
constexpr std::uint16_t option = 58;
constexpr std::uint16_t control = 59;
constexpr std::uint16_t rightShift = 60;
constexpr std::uint16_t rightOption = 61;
constexpr std::uint16_t rightControl = 62;
constexpr std::uint16_t function = 63;

// XF86XK_Fn, the evdev KEY_FN keysym; its header macro needs a helper older headers lack.
constexpr KeySym fnKeysym = 0x10081D0;

// A key absent from this table can be neither a shortcut key nor tracked by HeldKeys. Insert and
// Help share 114, so keysymForKeyCode(114) gives XK_Insert.
constexpr KeyCodeRow rows[] = {
    { XK_a, 0 }, { XK_s, 1 }, { XK_d, 2 }, { XK_f, 3 }, { XK_h, 4 }, { XK_g, 5 }, { XK_z, 6 }, { XK_x, 7 },
    { XK_c, 8 }, { XK_v, 9 }, { XK_section, 10 }, { XK_b, 11 }, { XK_q, 12 }, { XK_w, 13 }, { XK_e, 14 },
    { XK_r, 15 }, { XK_y, 16 }, { XK_t, 17 }, { XK_1, 18 }, { XK_2, 19 }, { XK_3, 20 }, { XK_4, 21 },
    { XK_6, 22 }, { XK_5, 23 }, { XK_equal, 24 }, { XK_9, 25 }, { XK_7, 26 }, { XK_minus, 27 }, { XK_8, 28 },
    { XK_0, 29 }, { XK_bracketright, 30 }, { XK_o, 31 }, { XK_u, 32 }, { XK_bracketleft, 33 }, { XK_i, 34 },
    { XK_p, 35 }, { XK_Return, 36 }, { XK_l, 37 }, { XK_j, 38 }, { XK_apostrophe, 39 }, { XK_k, 40 },
    { XK_semicolon, 41 }, { XK_backslash, 42 }, { XK_comma, 43 }, { XK_slash, 44 }, { XK_n, 45 }, { XK_m, 46 },
    { XK_period, 47 }, { XK_Tab, 48 }, { XK_space, 49 }, { XK_grave, 50 }, { XK_BackSpace, 51 },
    { XK_Escape, 53 },
    { XK_Super_R, rightCommand }, { XK_Super_L, command }, { XK_Shift_L, shift }, { XK_Caps_Lock, capsLock },
    { XK_Alt_L, option }, { XK_Control_L, control }, { XK_Shift_R, rightShift }, { XK_Alt_R, rightOption },
    { XK_ISO_Level3_Shift, rightOption }, { XK_Control_R, rightControl }, { fnKeysym, function },
    { XK_F17, 64 }, { XK_KP_Decimal, 65 }, { XK_KP_Multiply, 67 }, { XK_KP_Add, 69 }, { XK_Clear, 71 },
    { XF86XK_AudioRaiseVolume, 72 }, { XF86XK_AudioLowerVolume, 73 }, { XF86XK_AudioMute, 74 },
    { XK_KP_Divide, 75 }, { XK_KP_Enter, 76 }, { XK_KP_Subtract, 78 }, { XK_F18, 79 }, { XK_F19, 80 },
    { XK_KP_Equal, 81 }, { XK_KP_0, 82 }, { XK_KP_1, 83 }, { XK_KP_2, 84 }, { XK_KP_3, 85 }, { XK_KP_4, 86 },
    { XK_KP_5, 87 }, { XK_KP_6, 88 }, { XK_KP_7, 89 }, { XK_F20, 90 }, { XK_KP_8, 91 }, { XK_KP_9, 92 },
    { XK_F5, 96 }, { XK_F6, 97 }, { XK_F7, 98 }, { XK_F3, 99 }, { XK_F8, 100 }, { XK_F9, 101 },
    { XK_F11, 103 }, { XK_F13, 105 }, { XK_F16, 106 }, { XK_F14, 107 }, { XK_F10, 109 }, { XK_Menu, 110 },
    { XK_F12, 111 }, { XK_F15, 113 }, { XK_Insert, 114 }, { XK_Help, 114 }, { XK_Home, 115 },
    { XK_Prior, 116 }, { XK_Delete, 117 }, { XK_F4, 118 }, { XK_End, 119 }, { XK_F2, 120 }, { XK_Next, 121 },
    { XK_F1, 122 }, { XK_Left, 123 }, { XK_Right, 124 }, { XK_Down, 125 }, { XK_Up, 126 },
};

} // namespace

// Finds the first row whose keysym matches through a member projection; for example, XK_Control_R
// finds rightControl (62).
std::optional<std::uint16_t> keyCodeForKeysym(KeySym keysym)
{
    const auto row = std::ranges::find(rows, keysym, &KeyCodeRow::keysym);
    return row == std::ranges::end(rows) ? std::nullopt : std::optional(row->keyCode);
}

// The reverse lookup uses the same rows; for rightOption (61) the XK_Alt_R row comes first, so
// XK_ISO_Level3_Shift is never returned.
std::optional<KeySym> keysymForKeyCode(std::uint16_t keyCode)
{
    const auto row = std::ranges::find(rows, keyCode, &KeyCodeRow::keyCode);
    return row == std::ranges::end(rows) ? std::nullopt : std::optional(row->keysym);
}

// Left and right keys collapse to one flag; Caps Lock and function fall to the default and yield
// no modifiers.
ShortcutModifiers modifierOfKey(std::uint16_t keyCode)
{
    switch (keyCode) {
    case rightCommand:
    case command: return ShortcutModifiers::command;
    case shift:
    case rightShift: return ShortcutModifiers::shift;
    case option:
    case rightOption: return ShortcutModifiers::option;
    case control:
    case rightControl: return ShortcutModifiers::control;
    default: return {};
    }
}

// A range test: 57 (Caps Lock) and 63 (function) count as modifier keys, while 53 and 64 do not.
bool isModifierKey(std::uint16_t keyCode)
{
    return keyCode >= rightCommand && keyCode <= function;
}

} // namespace lirra::platform
