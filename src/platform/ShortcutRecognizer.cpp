/*
 * Turns keyboard events into press and release edges for one shortcut, with ShortcutState
 * answering the edge for each update. consumedKeyDown_ marks the key-down that fired a press, so
 * its key-up still releases while disabled; enabled_ only gates new presses.
 */
#include "platform/ShortcutRecognizer.h"

namespace lirra::platform {

ShortcutRecognizer::ShortcutRecognizer(DictationShortcut shortcut, const log::Logger& logger)
    : shortcut_(std::move(shortcut)), logger_(logger)
{
}

std::optional<ShortcutEvent> ShortcutRecognizer::receive(const KeyboardEvent& event)
{
    using Type = KeyboardEvent::Type;
    // Checked ahead of the enabled test so the key-up of a fired key is always taken and clears
    // the flag, even while disabled.
    if (event.type == Type::keyUp && event.keyCode == shortcut_.keyCode && consumedKeyDown_) {
        consumedKeyDown_ = false;
        return release();
    }
    if (!enabled_)
        return std::nullopt;
    if (shortcut_.modifierOnly) {
        if (event.type != Type::flagsChanged || event.keyCode != shortcut_.keyCode)
            return std::nullopt;
        logger_.notice(std::string("Configured modifier event: down=") + (event.keyIsDown ? "true" : "false"));
        // A modifier-only shortcut follows the key's reported down state directly.
        return state_.update(event.keyIsDown);
    }
    if (event.type == Type::flagsChanged) {
        // Letting go of one of the shortcut's modifiers, or adding another, releases a held key
        // shortcut at once, before its key-up arrives.
        if (state_.isPressed && event.modifiers != shortcut_.modifiers)
            return release();
        return std::nullopt;
    }
    // A second key-down while the swallowed one is still unreleased is ignored.
    if (event.type != Type::keyDown || event.keyCode != shortcut_.keyCode || consumedKeyDown_)
        return std::nullopt;
    if (event.modifiers != shortcut_.modifiers || event.isAutoRepeat)
        return std::nullopt;
    // Marked so that only this key's key-up releases the press.
    consumedKeyDown_ = true;
    return state_.update(true);
}

std::optional<ShortcutEvent> ShortcutRecognizer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    return enabled ? std::nullopt : release();
}

std::optional<ShortcutEvent> ShortcutRecognizer::reset(DictationShortcut shortcut)
{
    shortcut_ = std::move(shortcut);
    consumedKeyDown_ = false;
    // With the flag cleared, the old key's key-up no longer releases; a held press is released
    // here instead.
    return release();
}

std::optional<ShortcutEvent> ShortcutRecognizer::release()
{
    return state_.update(false);
}

} // namespace lirra::platform
