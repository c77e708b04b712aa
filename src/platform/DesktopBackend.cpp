/*
 * Chooses between the X11 and Wayland desktop backends from the session's environment, and logs
 * the choice together with the paths the chosen backend offers.
 */
#include "platform/DesktopBackend.h"

#include <cstdlib>

#include "log/Logger.h"
#include "platform/ApplicationPaths.h"
#include "platform/wayland/WaylandDesktopBackend.h"
#include "platform/x11/X11DesktopBackend.h"

namespace lirra::platform {

std::string_view displayName(DesktopSession session)
{
    return session == DesktopSession::wayland ? "Wayland" : "X11";
}

DesktopSession desktopSessionFrom(const char* sessionType, const char* waylandDisplay)
{
    // XWayland sets DISPLAY in a Wayland session too: the Wayland display decides.
    const bool wayland = (sessionType && std::string_view(sessionType) == "wayland") || (waylandDisplay && *waylandDisplay);
    // Either variable is enough: XDG_SESSION_TYPE=x11 with WAYLAND_DISPLAY=wayland-0 still gives
    // Wayland, while two null pointers give X11.
    return wayland ? DesktopSession::wayland : DesktopSession::x11;
}

std::unique_ptr<DesktopBackend> chooseDesktopBackend(ApplicationClipboard applicationClipboard)
{
    const DesktopSession session = desktopSessionFrom(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
    std::unique_ptr<DesktopBackend> backend;
    // Only the Wayland backend receives the application's clipboard; the X11 backend is built
    // without it.
    if (session == DesktopSession::wayland)
        backend = std::make_unique<WaylandDesktopBackend>(std::move(applicationClipboard));
    else
        backend = std::make_unique<X11DesktopBackend>();
    const log::Logger logger(std::string(applicationIdentifier) + ".dev", "Desktop");
    std::string paths;
    // Each path is prefixed with "; ", so two paths a and b log as "Desktop backend: X11; a; b".
    for (const std::string& path : backend->describePaths())
        paths += "; " + path;
    logger.info("Desktop backend: " + std::string(displayName(session)) + paths);
    return backend;
}

} // namespace lirra::platform
