#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/DictationShortcut.h"
#include "core/ShortcutState.h"
#include "log/Logger.h"
#include "platform/DictationHotkey.h"
#include "platform/ListenerThread.h"
#include "platform/wayland/PortalSession.h"

namespace lirra::platform {

// The dictation shortcut through the desktop portal's GlobalShortcuts interface (GNOME, KDE,
// Hyprland): Lirra binds one shortcut with the configured keys as its preferred trigger; the
// desktop asks the user to confirm it (and may let them pick other keys), then reports
// Activated for the press and Deactivated for the release. The desktop owns the keys, so other
// applications never see them.
//
// A lone modifier key cannot be a portal trigger: start() refuses it and says so in
// `lastFailure`. Edges reach `onEvent` on the listener's own thread.
class PortalShortcutListener final : public DictationHotkey {
public:
    // The shortcut's id in the portal session.
    static constexpr const char* shortcutId = "dictation";

    PortalShortcutListener();
    ~PortalShortcutListener() override;

    void setOnEvent(EventCallback onEvent) override;
    void setEnabled(bool enabled) override;
    bool isRunning() const override;
    // Blocks until the desktop answered the binding (the user's confirmation included).
    bool start(const DictationShortcut& shortcut) override;
    void stop() override;

    std::optional<std::string> lastFailure() const override;

    // The shortcut as the portal's trigger text ("CTRL+ALT+space"); absent for a lone modifier
    // or a key without a name.
    static std::optional<std::string> triggerFor(const DictationShortcut& shortcut);

private:
    bool bind(PortalSession& portal, const DictationShortcut& shortcut);
    void watchEdges(sd_bus* bus);
    void unwatchEdges();
    void listen();
    void receive(sd_bus_message* message, bool activated);
    void fail(std::string reason);
    void report(std::optional<ShortcutEvent> edge);

    mutable std::mutex mutex_;
    EventCallback onEvent_;
    bool enabled_ = true;
    ShortcutState state_;
    std::optional<std::string> lastFailure_;
    log::Logger logger_;

    std::optional<PortalSession> portal_;
    std::string sessionHandle_;
    sd_bus_slot* activatedSlot_ = nullptr;
    sd_bus_slot* deactivatedSlot_ = nullptr;
    ListenerThread thread_;
};

} // namespace lirra::platform
