#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DictationContext.h"
#include "core/DictationDependencies.h"
#include "platform/AccessibilityStatus.h"
#include "platform/DictationHotkey.h"

namespace lirra::platform {

enum class DesktopSession { x11, wayland };

// "X11" or "Wayland".
std::string_view displayName(DesktopSession session);

// Wayland when the session says so (XDG_SESSION_TYPE) or a Wayland display is set, else X11.
// Either value may be absent.
DesktopSession desktopSessionFrom(const char* sessionType, const char* waylandDisplay);

// The one place that knows how this desktop lets Lirra watch the shortcut, type the paste
// keystroke and name the focused application. Chosen once at start-up.
class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;

    virtual DesktopSession session() const = 0;
    // The accessibility half of the permissions, probed anew at each call.
    virtual AccessibilityStatus accessibility() = 0;
    virtual std::shared_ptr<DictationHotkey> makeHotkey() = 0;
    virtual std::shared_ptr<TextInserting> makeInserter() = 0;
    virtual DictationContext frontmostApplication() = 0;
    // One line per path (shortcut, paste, clipboard): which one this desktop offers, for the
    // status output and the log.
    virtual std::vector<std::string> describePaths() = 0;
};

// Puts text on the clipboard through the application's toolkit; false when it cannot now.
using ApplicationClipboard = std::function<bool(const std::string&)>;

// The backend of the session Lirra runs in, from its environment; logs the choice. The
// application's clipboard serves where the desktop offers Lirra no clipboard of its own.
std::unique_ptr<DesktopBackend> chooseDesktopBackend(ApplicationClipboard applicationClipboard = {});

} // namespace lirra::platform
