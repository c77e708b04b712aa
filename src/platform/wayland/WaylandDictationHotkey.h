#pragma once

#include "platform/DictationHotkey.h"
#include "platform/wayland/EvdevShortcutListener.h"
#include "platform/wayland/PortalShortcutListener.h"

namespace lirra::platform {

// The dictation shortcut on Wayland: through the desktop portal where it can bind the
// shortcut (the desktop owns the keys; no special access), else from the keyboards' evdev
// devices (lone modifier keys, desktops without the portal). When neither works, the failure
// says why for both.
class WaylandDictationHotkey final : public DictationHotkey {
public:
    WaylandDictationHotkey() = default;
    // For tests: the keyboards the evdev path reads.
    explicit WaylandDictationHotkey(EvdevShortcutListener::DeviceOpener openDevices);

    void setOnEvent(EventCallback onEvent) override;
    void setEnabled(bool enabled) override;
    bool isRunning() const override;
    bool start(const DictationShortcut& shortcut) override;
    void stop() override;
    std::optional<std::string> lastFailure() const override;

private:
    PortalShortcutListener portal_;
    EvdevShortcutListener evdev_;
    DictationHotkey* active_ = nullptr;
};

} // namespace lirra::platform
