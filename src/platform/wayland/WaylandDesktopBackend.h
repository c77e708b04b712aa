#pragma once

#include "platform/DesktopBackend.h"
#include "platform/wayland/WaylandFrontmostApplication.h"

namespace lirra::platform {

// Wayland: the shortcut through the desktop portal's GlobalShortcuts or the keyboards' evdev
// devices, the paste keystroke through the compositor's virtual keyboard or /dev/uinput, the
// clipboard through data-control; the focused application where the compositor lists its
// windows (wlroots).
class WaylandDesktopBackend final : public DesktopBackend {
public:
    explicit WaylandDesktopBackend(ApplicationClipboard applicationClipboard = {})
        : applicationClipboard_(std::move(applicationClipboard))
    {
    }

    DesktopSession session() const override { return DesktopSession::wayland; }
    AccessibilityStatus accessibility() override;
    std::shared_ptr<DictationHotkey> makeHotkey() override;
    std::shared_ptr<TextInserting> makeInserter() override;
    DictationContext frontmostApplication() override { return frontmost_.current(); }
    std::vector<std::string> describePaths() override;

private:
    ApplicationClipboard applicationClipboard_;
    WaylandFrontmostApplication frontmost_;
};

} // namespace lirra::platform
