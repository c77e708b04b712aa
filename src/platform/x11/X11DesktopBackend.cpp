/*
 * Connects the X11 desktop backend to its free-standing pieces. Accessibility comes from the
 * probe, and each hotkey and inserter is a new shared object. The frontmost application comes from
 * platform::frontmostApplication.
 */
#include "platform/x11/X11DesktopBackend.h"

#include "platform/x11/AccessibilityProbe.h"
#include "platform/x11/FrontmostApplication.h"
#include "platform/x11/GlobalDictationHotkey.h"
#include "platform/x11/SystemTextInserter.h"

namespace lirra::platform {

AccessibilityStatus X11DesktopBackend::accessibility()
{
    return probeAccessibility();
}

std::shared_ptr<DictationHotkey> X11DesktopBackend::makeHotkey()
{
    return std::make_shared<GlobalDictationHotkey>();
}

std::shared_ptr<TextInserting> X11DesktopBackend::makeInserter()
{
    return std::make_shared<SystemTextInserter>();
}

DictationContext X11DesktopBackend::frontmostApplication()
{
    return platform::frontmostApplication();
}

std::vector<std::string> X11DesktopBackend::describePaths()
{
    // Trust is probed again on each call, so the listed paths follow the current state. When
    // untrusted, both the shortcut and the paste report unavailable, while the clipboard line
    // never changes.
    const bool trusted = probeAccessibility().trusted;
    return { std::string("shortcut: ") + (trusted ? "XInput 2 and a key grab" : "unavailable"),
        std::string("paste: ") + (trusted ? "XTest" : "unavailable"),
        "clipboard: Lirra's own X selection" };
}

} // namespace lirra::platform
