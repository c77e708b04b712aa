/*
 * Defines the dictation shortcut's rules: the four preset modifier-only keys, the name shown to
 * the user, the check that decides whether a recorded combination may be used, JSON reading and
 * writing, and a hash so shortcuts can key unordered containers. Reading and checking are separate
 * steps. from_json accepts any well-typed record, and isValid() then refuses a shortcut that would
 * collide with typing, the modifier keys or the common editing shortcuts.
 */
#include "core/DictationShortcut.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/JsonFields.h"
#include "core/Text.h"

namespace lirra {

namespace {

// Upper bound that isValid() applies to key-combination shortcuts. A stored keyCode of 128 or more
// is refused there, even though requiredKeyCode lets it through.
constexpr std::uint16_t highestKeyCode = 127;

// Return, Tab, Space, Delete, Escape, the modifier keys, Fn, keypad Clear and Enter, Forward Delete.
constexpr std::array<std::uint16_t, 18> reservedKeyCodes{36, 48, 49, 51, 53, 54, 55, 56, 57,
                                                         58, 59, 60, 61, 62, 63, 71, 76, 117};

// A, H, Z, X, C, V, Q, W, comma, M, period: taken with Command alone by every application.
constexpr std::array<std::uint16_t, 11> commandShortcutKeyCodes{0, 4, 6, 7, 8, 9, 12, 13, 43, 46, 47};

bool isOneOf(std::uint16_t keyCode, const auto& keyCodes)
{
    // A linear search is enough for these small fixed tables; the auto parameter accepts both
    // array sizes.
    return std::ranges::find(keyCodes, keyCode) != keyCodes.end();
}

bool modifiersAreValid(ShortcutModifiers modifiers)
{
    using M = ShortcutModifiers;
    // At least one of Command, Control or Option must be set, so Shift plus a key is refused.
    // hasOnlyDefinedBits also refuses stray bits in a raw value read from JSON.
    return modifiers.containsAny(M::command | M::control | M::option) && modifiers.hasOnlyDefinedBits();
}

std::uint16_t requiredKeyCode(const nlohmann::json& json)
{
    // The range is checked before the narrowing cast: -1 or 70000 throws, while 65535 passes here
    // and is left to isValid().
    const auto value = json::requiredInteger(json, "keyCode");
    if (value < 0 || value > std::numeric_limits<std::uint16_t>::max())
        throw nlohmann::json::out_of_range::create(406, "keyCode out of range", &json);
    return static_cast<std::uint16_t>(value);
}

} // namespace

DictationShortcut DictationShortcut::globe()
{
    return {63, {}, "Globe / Fn", true};
}

DictationShortcut DictationShortcut::rightOption()
{
    return {61, {}, "Right Option", true};
}

DictationShortcut DictationShortcut::rightControl()
{
    return {62, {}, "Right Control", true};
}

DictationShortcut DictationShortcut::rightShift()
{
    return {60, {}, "Right Shift", true};
}

const std::array<DictationShortcut, 4>& DictationShortcut::presets()
{
    // The array is built once, on the first call, and every later call returns the same instance.
    static const std::array<DictationShortcut, 4> all{globe(), rightOption(), rightControl(), rightShift()};
    return all;
}

std::string DictationShortcut::displayName() const
{
    if (!modifierOnly)
        return modifiers.isEmpty() ? keyLabel : modifiers.names() + "+" + keyLabel;
    // Any other modifier-only code falls back to the stored label, although isValid() refuses such
    // a shortcut.
    switch (keyCode) {
    case 60: return "Right Shift";
    case 61: return "Right Alt";
    case 62: return "Right Ctrl";
    case 63: return "Fn";
    default: return keyLabel;
    }
}

bool DictationShortcut::isValid() const
{
    if (modifierOnly)
        return std::ranges::find(presets(), *this) != presets().end();
    return keyCode <= highestKeyCode && !isOneOf(keyCode, reservedKeyCodes) && !text::trimmed(keyLabel).empty()
        && modifiersAreValid(modifiers)
        && !(modifiers == ShortcutModifiers::command && isOneOf(keyCode, commandShortcutKeyCodes));
}

void to_json(nlohmann::ordered_json& json, const DictationShortcut& shortcut)
{
    // Replaces whatever the target held, so no keys from an earlier value survive.
    json = nlohmann::ordered_json::object();
    json["keyCode"] = shortcut.keyCode;
    json["modifiers"] = shortcut.modifiers.rawValue;
    json["keyLabel"] = shortcut.keyLabel;
    json["modifierOnly"] = shortcut.modifierOnly;
}

void from_json(const nlohmann::json& json, DictationShortcut& shortcut)
{
    shortcut.keyCode = requiredKeyCode(json);
    shortcut.modifiers.rawValue = json::requiredInteger(json, "modifiers");
    shortcut.keyLabel = json::required<std::string>(json, "keyLabel");
    shortcut.modifierOnly = json::requiredBool(json, "modifierOnly");
}

} // namespace lirra

std::size_t std::hash<lirra::DictationShortcut>::operator()(const lirra::DictationShortcut& shortcut) const noexcept
{
    std::size_t hash = std::hash<std::string>{}(shortcut.keyLabel);
    // Folds the fields in a fixed order with multiplier 31. For a label hash h, keyCode 63,
    // modifiers 0 and modifierOnly true, the result is ((h*31+63)*31+0)*31+1, with unsigned
    // wraparound.
    for (std::size_t part : {std::size_t{shortcut.keyCode}, static_cast<std::size_t>(shortcut.modifiers.rawValue),
                             std::size_t{shortcut.modifierOnly}})
        hash = hash * 31 + part;
    return hash;
}
