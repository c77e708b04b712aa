/*
 * Names the application the user works in. It opens its own X connection, takes the active window
 * and climbs to the nearest WM_CLASS, then prefers the matching installed desktop entry over the
 * raw class.
 */
#include "platform/x11/FrontmostApplication.h"


#include "platform/DesktopEntries.h"
#include "platform/x11/WindowClass.h"
#include "platform/x11/X11Connection.h"

namespace lirra::platform {

DictationContext frontmostApplication()
{
    const X11Connection display = connectToDisplay();
    if (!display)
        return {};
    const auto window = activeWindow(display.get());
    const auto found = window ? windowClass(display.get(), *window) : std::nullopt;
    if (!found)
        return {};
    if (const auto entry = DesktopEntries::installed().matching(found->instance, found->className))
        return { .appName = entry->name, .bundleIdentifier = entry->id };
    // Without a matching desktop entry, the WM_CLASS class name serves as both the name and the
    // identifier.
    return { .appName = found->className, .bundleIdentifier = found->className };
}

} // namespace lirra::platform
