#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace lirra::platform {

// A window's WM_CLASS: the instance name and the class name of the application it belongs to.
struct WindowClass {
    std::string instance;
    std::string className;

    friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

// The WM_CLASS of `window` or of the nearest ancestor that has one (toolkits often focus a child).
std::optional<WindowClass> windowClass(Display* display, Window window);

// The window that receives typed keys.
std::optional<Window> focusedWindow(Display* display);
// The window the user works in: the window manager's _NET_ACTIVE_WINDOW, else the input focus.
std::optional<Window> activeWindow(Display* display);

// "class" for logs, or "an unknown window".
std::string describe(const std::optional<WindowClass>& windowClass);

} // namespace lirra::platform
