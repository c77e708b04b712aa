#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/ShortcutModifiers.h"

namespace lirra {

// The key that drives dictation: a single modifier-type key pressed alone, or a key with
// modifiers. Key codes are in the macOS virtual key-code space (63 is Fn/Globe), which the
// Linux listener maps to.
struct DictationShortcut {
    std::uint16_t keyCode = 0;
    ShortcutModifiers modifiers;
    std::string keyLabel;
    bool modifierOnly = false;

    static DictationShortcut globe();
    static DictationShortcut rightOption();
    static DictationShortcut rightControl();
    static DictationShortcut rightShift();
    // The four modifier-only shortcuts offered to the user, in the order they are offered.
    static const std::array<DictationShortcut, 4>& presets();

    // The name a Linux desktop gives the keys ("Right Ctrl", "Ctrl+Alt+D"); the preset keys are
    // named by key code, whatever label is stored with them.
    std::string displayName() const;
    // Modifier-only shortcuts must be a preset; others must not take over typing keys, the
    // modifier keys themselves or the common editing and system shortcuts.
    bool isValid() const;

    friend bool operator==(const DictationShortcut&, const DictationShortcut&) = default;
};

// Written in the order keyCode, modifiers, keyLabel, modifierOnly. Reading requires all four
// keys with their types and throws otherwise; it does not check isValid().
void to_json(nlohmann::ordered_json& json, const DictationShortcut& shortcut);
void from_json(const nlohmann::json& json, DictationShortcut& shortcut);

} // namespace lirra

template <>
struct std::hash<lirra::DictationShortcut> {
    std::size_t operator()(const lirra::DictationShortcut& shortcut) const noexcept;
};
