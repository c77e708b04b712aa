#pragma once

#include <cstdint>
#include <string>

namespace lirra {

// The modifier keys that must be held with a shortcut's key, as a bit set.
struct ShortcutModifiers {
    using RawValue = std::intptr_t;

    static const ShortcutModifiers command;
    static const ShortcutModifiers control;
    static const ShortcutModifiers option;
    static const ShortcutModifiers shift;

    RawValue rawValue = 0;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(ShortcutModifiers members) const { return (rawValue & members.rawValue) == members.rawValue; }
    constexpr bool containsAny(ShortcutModifiers members) const { return (rawValue & members.rawValue) != 0; }
    // True when no bit outside the four members is set.
    constexpr bool hasOnlyDefinedBits() const;

    // The keys' names as a Linux desktop shows them, joined by "+": always in the order Ctrl,
    // Alt, Shift, Super, whatever order the keys were pressed in.
    std::string names() const;

    friend constexpr ShortcutModifiers operator|(ShortcutModifiers a, ShortcutModifiers b)
    {
        return {a.rawValue | b.rawValue};
    }
    friend bool operator==(const ShortcutModifiers&, const ShortcutModifiers&) = default;
};

inline constexpr ShortcutModifiers ShortcutModifiers::command{1};
inline constexpr ShortcutModifiers ShortcutModifiers::control{2};
inline constexpr ShortcutModifiers ShortcutModifiers::option{4};
inline constexpr ShortcutModifiers ShortcutModifiers::shift{8};

constexpr bool ShortcutModifiers::hasOnlyDefinedBits() const
{
    return (rawValue & ~(command | control | option | shift).rawValue) == 0;
}

} // namespace lirra
