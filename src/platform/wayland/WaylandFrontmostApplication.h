#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/DictationContext.h"
#include "platform/wayland/ToplevelFocus.h"
#include "platform/wayland/WaylandConnection.h"

namespace lirra::platform {

// The application the user dictates into, on compositors that tell it (wlroots): the focused
// window's app id, named by its installed .desktop entry where one matches. Elsewhere both
// fields stay absent. Connects at the first question and keeps the connection.
class WaylandFrontmostApplication {
public:
    ~WaylandFrontmostApplication();
    DictationContext current();

private:
    std::mutex mutex_;
    bool connected_ = false;
    std::unique_ptr<WaylandConnection> connection_;
    std::optional<ToplevelFocus> focus_;
};

} // namespace lirra::platform
