/*
 * Reads window facts from the X server: the WM_CLASS of a window or its nearest ancestor, the
 * active window from _NET_ACTIVE_WINDOW with the input focus as fallback, and the focused window.
 * Each helper returns nullopt when the server gives no usable answer.
 */
#include "platform/x11/WindowClass.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace lirra::platform {

namespace {

std::optional<WindowClass> ownClass(Display* display, Window window)
{
    XClassHint hint {};
    if (XGetClassHint(display, window, &hint) == 0)
        return std::nullopt;
    // A missing name or class becomes an empty string, so a window with either hint still counts
    // as found.
    WindowClass found { hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "" };
    XFree(hint.res_name);
    XFree(hint.res_class);
    return found;
}

std::optional<Window> parent(Display* display, Window window)
{
    Window root = None, parentWindow = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parentWindow, &children, &count) == 0)
        return std::nullopt;
    if (children)
        XFree(children);
    // The walk stops below the root, so the root's own class is never taken for an application's.
    if (parentWindow == None || parentWindow == root)
        return std::nullopt;
    return parentWindow;
}

std::optional<Window> netActiveWindow(Display* display)
{
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit item of type WINDOW; any other type or format, an empty property or None
    // leaves no active window.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
            &count, &after, &data)
        != Success)
        return std::nullopt;
    std::optional<Window> window;
    if (type == XA_WINDOW && format == 32 && count == 1 && data) {
        const Window active = *reinterpret_cast<Window*>(data);
        if (active != None)
            window = active;
    }
    if (data)
        XFree(data);
    return window;
}

} // namespace

std::optional<WindowClass> windowClass(Display* display, Window window)
{
    // Climbs toward the root until some window carries WM_CLASS; for example, a focused toolkit
    // child without one yields its top-level's class.
    for (std::optional<Window> current = window; current; current = parent(display, *current)) {
        if (auto found = ownClass(display, *current))
            return found;
    }
    return std::nullopt;
}

std::optional<Window> activeWindow(Display* display)
{
    if (const auto active = netActiveWindow(display))
        return active;
    return focusedWindow(display);
}

std::optional<Window> focusedWindow(Display* display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None and PointerRoot name no real window, so neither counts as focused.
    if (focus == None || focus == PointerRoot)
        return std::nullopt;
    return focus;
}

std::string describe(const std::optional<WindowClass>& windowClass)
{
    return windowClass ? windowClass->className : "an unknown window";
}

} // namespace lirra::platform
