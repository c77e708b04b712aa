#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ThreadTasks.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace lirra::platform {

// One connection to the Wayland compositor, served by a thread of its own: events are
// dispatched there and other threads hand their work to it, so the connection is only ever
// used by one thread. The globals Lirra needs are bound once, when it opens.
class WaylandConnection {
public:
    // Connects to $WAYLAND_DISPLAY; nullptr when no compositor can be reached.
    static std::unique_ptr<WaylandConnection> open();
    ~WaylandConnection();

    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // For posted tasks only. Absent globals are nullptr: the compositor does not offer them.
    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const { return virtualKeyboardManager_; }
    zwlr_data_control_manager_v1* dataControlManager() const { return dataControlManager_; }
    // The window list is bound only on demand: once bound, the compositor announces every window.
    bool offersToplevels() const { return toplevelGlobal_ != 0; }
    // On the connection's thread; the caller owns the new manager.
    zwlr_foreign_toplevel_manager_v1* bindToplevelManager();

    // Runs `task` on the connection's thread and waits for its answer.
    template <typename Task>
    auto call(Task task) -> decltype(task())
    {
        return tasks_.call(std::move(task));
    }

    // On the connection's thread: sends what is queued and waits for the compositor to have
    // handled it; false when the connection has failed.
    bool roundtrip();

private:
    explicit WaylandConnection(wl_display* display);
    static void announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    static void withdraw(void* data, wl_registry* registry, std::uint32_t name);
    void run();
    void waitForActivity();

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* virtualKeyboardManager_ = nullptr;
    zwlr_data_control_manager_v1* dataControlManager_ = nullptr;
    std::uint32_t toplevelGlobal_ = 0;
    std::uint32_t toplevelVersion_ = 0;
    ThreadTasks tasks_;
    std::thread thread_;
};

} // namespace lirra::platform
