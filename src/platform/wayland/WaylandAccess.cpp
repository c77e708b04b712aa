/*
 * Probes which way this session offers for the shortcut, the paste keystroke and the clipboard,
 * records a readable description of each in WaylandPaths, and turns that result into the status
 * and message shown to the user. Each part takes the first available option in order of
 * preference.
 */
#include "platform/wayland/WaylandAccess.h"

#include <unistd.h>

#include "platform/wayland/EvdevShortcutListener.h"
#include "platform/wayland/PortalSession.h"
#include "platform/wayland/RemoteDesktopKeyboard.h"
#include "platform/wayland/UinputKeyboard.h"
#include "platform/wayland/WaylandConnection.h"

namespace lirra::platform {

namespace {

constexpr const char* portalShortcuts = "the desktop portal's global shortcuts";
constexpr const char* keyboardDevices = "the keyboard devices (evdev)";
constexpr const char* virtualKeyboard = "the compositor's virtual keyboard";
constexpr const char* remoteDesktop = "the desktop portal's remote-desktop keyboard (allowed once, at the first paste)";
constexpr const char* uinput = "a keyboard device of Lirra's own (uinput)";

bool canReadAKeyboard()
{
    // Opens the readable keyboard devices only to count them; every descriptor is closed before
    // answering.
    const std::vector<int> keyboards = EvdevShortcutListener::openReadableKeyboards();
    for (const int descriptor : keyboards)
        ::close(descriptor);
    return !keyboards.empty();
}
constexpr const char* dataControl = "the compositor's data-control clipboard";

} // namespace

WaylandPaths probeWaylandPaths()
{
    WaylandPaths paths;
    // The portal's GlobalShortcuts comes first; the keyboard devices are tried only when no portal
    // offers it.
    if (auto portal = PortalSession::open(); portal && portal->version("org.freedesktop.portal.GlobalShortcuts"))
        paths.shortcut = portalShortcuts;
    else if (canReadAKeyboard())
        paths.shortcut = keyboardDevices;
    // A connection made just for this probe and dropped at the end of the block; both protocols
    // need a seat as well as their manager.
    if (const auto connection = WaylandConnection::open()) {
        if (connection->virtualKeyboardManager() && connection->seat())
            paths.paste = virtualKeyboard;
        if (connection->dataControlManager() && connection->seat())
            paths.clipboard = dataControl;
    }
    // Paste prefers the virtual keyboard, then the RemoteDesktop portal, then uinput; each later
    // check runs only while paste is still empty.
    if (!paths.paste && RemoteDesktopKeyboard::available())
        paths.paste = remoteDesktop;
    if (!paths.paste && UinputKeyboard::available())
        paths.paste = uinput;
    return paths;
}

AccessibilityStatus accessibilityOf(const WaylandPaths& paths)
{
    // The clipboard does not count toward trust, only toward the message: with a shortcut and a
    // paste way but no data-control clipboard the status is still trusted and carries no message.
    if (paths.shortcut && paths.paste)
        return { .trusted = true, .message = std::nullopt };
    // A short paragraph for each part, so the permission screen reads as a few steps.
    std::string message;
    if (!paths.shortcut)
        message += "No global shortcut service here (the desktop portal's GlobalShortcuts, in GNOME 48, KDE Plasma 6 and "
                   "Hyprland), and Lirra may not read the keyboard: the dictation shortcut is unavailable. "
            + std::string(EvdevShortcutListener::accessAdvice) + ".\n";
    if (!paths.paste)
        message += "Lirra cannot type into other apps here, so dictated text is left on the clipboard for Ctrl+V. Letting "
                   "Lirra write /dev/uinput (a udev rule for the \"input\" group) allows typing.\n";
    // The clipboard sentence is always appended, so an untrusted status never has an empty
    // message.
    message += paths.clipboard ? "Lirra puts each dictation on the clipboard itself."
                               : "The clipboard takes a dictation only while a Lirra window has focus.";
    return { .trusted = false, .message = message };
}

} // namespace lirra::platform
