/*
 * Assembles the Wayland desktop backend's parts. Accessibility and the path list each run a fresh
 * probe of the Wayland paths on every call; each hotkey or inserter asked for is a new object, and
 * every inserter gets its own copy of the application clipboard kept from construction.
 */
#include "platform/wayland/WaylandDesktopBackend.h"

#include "platform/wayland/WaylandDictationHotkey.h"
#include "platform/wayland/WaylandAccess.h"
#include "platform/wayland/WaylandTextInserter.h"

namespace lirra::platform {

AccessibilityStatus WaylandDesktopBackend::accessibility()
{
    return accessibilityOf(probeWaylandPaths());
}

std::shared_ptr<DictationHotkey> WaylandDesktopBackend::makeHotkey()
{
    return std::make_shared<WaylandDictationHotkey>();
}

std::shared_ptr<TextInserting> WaylandDesktopBackend::makeInserter()
{
    return std::make_shared<WaylandTextInserter>(applicationClipboard_);
}

std::vector<std::string> WaylandDesktopBackend::describePaths()
{
    const WaylandPaths paths = probeWaylandPaths();
    return { "shortcut: " + paths.shortcut.value_or("unavailable"), "paste: " + paths.paste.value_or("unavailable"),
        "clipboard: " + paths.clipboard.value_or("only while a Lirra window has focus") };
}

} // namespace lirra::platform
