/*
 * Opens connections to the X display and sends Xlib protocol errors to a handler that logs each
 * one and stores its code in a per-thread slot. The handler is installed only on the first
 * connect, and takeLastX11Error reads and clears the slot.
 */
#include "platform/x11/X11Connection.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "log/Logger.h"
#include "platform/ApplicationPaths.h"

namespace lirra::platform {

namespace {

// There is one slot per thread, so a failure recorded on one thread is never taken by another.
thread_local std::optional<int> lastError;

int recordError(Display* display, XErrorEvent* error)
{
    static const log::Logger logger(std::string(applicationIdentifier) + ".dev", "X11");
    std::array<char, 160> text {};
    XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
    logger.debug("X request " + std::to_string(error->request_code) + " failed: " + text.data());
    lastError = error->error_code;
    return 0;
}

} // namespace

X11Connection connectToDisplay()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordError); });
    // When XOpenDisplay fails, the pointer is null, and unique_ptr never calls XCloseDisplay on a
    // null pointer.
    return X11Connection(XOpenDisplay(nullptr), XCloseDisplay);
}

std::optional<int> takeLastX11Error()
{
    return std::exchange(lastError, std::nullopt);
}

} // namespace lirra::platform
