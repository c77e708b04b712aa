#pragma once

#include "platform/DesktopBackend.h"

namespace lirra::platform {

// X11: XInput 2 and a key grab for the shortcut, XTest for the paste keystroke, Lirra's own
// CLIPBOARD owner, the window manager's active window.
class X11DesktopBackend final : public DesktopBackend {
public:
    DesktopSession session() const override { return DesktopSession::x11; }
    AccessibilityStatus accessibility() override;
    std::shared_ptr<DictationHotkey> makeHotkey() override;
    std::shared_ptr<TextInserting> makeInserter() override;
    DictationContext frontmostApplication() override;
    std::vector<std::string> describePaths() override;
};

} // namespace lirra::platform
