#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

struct wl_display;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_handle_v1_listener;
struct wl_array;

namespace lirra::platform {

// Which application has the focus, on compositors that list their windows to clients through
// the foreign-toplevel protocol (wlroots: sway, Hyprland, river): the app id of the window in
// the activated state. Events arrive on the connection's thread; the answer may be read from
// any thread. Made and ended on the connection's thread.
class ToplevelFocus {
public:
    // Takes over `manager`, freshly bound.
    ToplevelFocus(wl_display* display, zwlr_foreign_toplevel_manager_v1* manager);
    ~ToplevelFocus();

    ToplevelFocus(const ToplevelFocus&) = delete;
    ToplevelFocus& operator=(const ToplevelFocus&) = delete;

    // Absent when no window is known to have the focus.
    std::optional<std::string> focusedAppId() const;

private:
    struct Window {
        std::string appId;
        bool activated = false;
        // Batched until `done`.
        std::string pendingAppId;
        bool pendingActivated = false;
    };

    static const zwlr_foreign_toplevel_handle_v1_listener* handleListener();
    static void announce(void* data, zwlr_foreign_toplevel_manager_v1* manager, zwlr_foreign_toplevel_handle_v1* handle);
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* id);
    static void state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states);
    static void done(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle);

    wl_display* display_;
    zwlr_foreign_toplevel_manager_v1* manager_;
    mutable std::mutex mutex_;
    std::map<zwlr_foreign_toplevel_handle_v1*, Window> windows_;
};

} // namespace lirra::platform
