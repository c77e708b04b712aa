/*
 * Keeps a bitset of the shortcut key codes that are down and stamps each press and release with
 * its type, repeat flag, held modifiers and own-key state, read after the bitset changes.
 */
#include "platform/x11/HeldKeys.h"

#include "platform/x11/KeyCodeTable.h"

namespace lirra::platform {

KeyboardEvent HeldKeys::press(std::uint16_t keyCode)
{
    // A press of a key already down counts as an auto-repeat; codes at or above keyCount are never
    // tracked, so they never repeat and never read as down.
    const bool wasDown = keyCode < keyCount && down_.test(keyCode);
    if (keyCode < keyCount)
        down_.set(keyCode);
    return event(isModifierKey(keyCode) ? KeyboardEvent::Type::flagsChanged : KeyboardEvent::Type::keyDown, keyCode,
        wasDown);
}

KeyboardEvent HeldKeys::release(std::uint16_t keyCode)
{
    if (keyCode < keyCount)
        down_.reset(keyCode);
    return event(isModifierKey(keyCode) ? KeyboardEvent::Type::flagsChanged : KeyboardEvent::Type::keyUp, keyCode,
        false);
}

KeyboardEvent HeldKeys::event(KeyboardEvent::Type type, std::uint16_t keyCode, bool isAutoRepeat) const
{
    return { .type = type,
        .keyCode = keyCode,
        .isAutoRepeat = isAutoRepeat,
        .modifiers = modifiers(),
        .keyIsDown = keyCode < keyCount && down_.test(keyCode) };
}

ShortcutModifiers HeldKeys::modifiers() const
{
    ShortcutModifiers held;
    for (std::uint16_t key = 0; key < keyCount; ++key) {
        if (down_.test(key))
            held = held | modifierOfKey(key);
    }
    return held;
}

} // namespace lirra::platform
