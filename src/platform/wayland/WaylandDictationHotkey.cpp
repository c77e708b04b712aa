/*
 * Runs the dictation shortcut through one of two listeners. The callback and the enabled flag go
 * to both, so whichever listener starts already has them; start tries the portal, then evdev, and
 * active_ remembers the one that started, for isRunning and stop.
 */
#include "platform/wayland/WaylandDictationHotkey.h"

namespace lirra::platform {

WaylandDictationHotkey::WaylandDictationHotkey(EvdevShortcutListener::DeviceOpener openDevices)
    : evdev_(std::move(openDevices))
{
}

void WaylandDictationHotkey::setOnEvent(EventCallback onEvent)
{
    // Copied, not moved, because the same callback is moved into the evdev listener next.
    portal_.setOnEvent(onEvent);
    evdev_.setOnEvent(std::move(onEvent));
}

void WaylandDictationHotkey::setEnabled(bool enabled)
{
    portal_.setEnabled(enabled);
    evdev_.setEnabled(enabled);
}

bool WaylandDictationHotkey::isRunning() const
{
    return active_ && active_->isRunning();
}

bool WaylandDictationHotkey::start(const DictationShortcut& shortcut)
{
    stop();
    if (portal_.start(shortcut))
        active_ = &portal_;
    else if (evdev_.start(shortcut))
        active_ = &evdev_;
    return active_ != nullptr;
}

void WaylandDictationHotkey::stop()
{
    if (active_)
        active_->stop();
    active_ = nullptr;
}

std::optional<std::string> WaylandDictationHotkey::lastFailure() const
{
    if (active_)
        return std::nullopt;
    const auto portal = portal_.lastFailure();
    const auto evdev = evdev_.lastFailure();
    // When only one listener reports a failure, its text alone is returned.
    if (!portal || !evdev)
        return portal ? portal : evdev;
    return *portal + ". " + *evdev;
}

} // namespace lirra::platform
