#include "platform/x11/AccessibilityProbe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "log/Logger.h"
#include "platform/ApplicationPaths.h"
#include "platform/DesktopBackend.h"
#include "platform/x11/X11Connection.h"

namespace lirra::platform {

namespace {

constexpr std::string_view consequence =
    " The dictation shortcut is unavailable, and dictated text is left on the clipboard for you to paste.";

bool isWaylandSession()
{
    return desktopSessionFrom(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY")) == DesktopSession::wayland;
}

bool hasInput2(Display* display)
{
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    return XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
        && XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

bool hasTest(Display* display)
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

AccessibilityStatus untrusted(std::string reason)
{
    return { .trusted = false, .message = reason + std::string(consequence) };
}

AccessibilityStatus probe()
{
    // XWayland shows an X client only the keys typed into X windows, and its typed keys reach no
    // Wayland application.
    if (isWaylandSession())
        return untrusted("This is a Wayland session: Lirra cannot watch keys typed into other applications or type "
                         "into them.");
    const X11Connection display = connectToDisplay();
    if (!display)
        return untrusted("No X display can be reached (DISPLAY is not set, or the X server refused the connection).");
    if (!hasTest(display.get()) || !hasInput2(display.get()))
        return untrusted("The X server lacks the XTEST or the XInput 2 extension that Lirra needs.");
    return { .trusted = true, .message = std::nullopt };
}

void logChange(const AccessibilityStatus& status)
{
    static std::mutex mutex;
    static std::optional<AccessibilityStatus> previous;
    std::lock_guard lock(mutex);
    if (previous == status)
        return;
    previous = status;
    static const log::Logger logger(std::string(applicationIdentifier) + ".dev", "Permissions");
    if (status.trusted)
        logger.info("Accessibility: the X display offers XTEST and XInput 2");
    else
        logger.warning("Accessibility unavailable: " + *status.message);
}

} // namespace

AccessibilityStatus probeAccessibility()
{
    AccessibilityStatus status = probe();
    logChange(status);
    return status;
}

} // namespace lirra::platform
