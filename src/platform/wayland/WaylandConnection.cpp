/*
 * Connects to the Wayland display and binds the seat, virtual-keyboard and data-control globals
 * during one round trip in the constructor. The foreign-toplevel global is only remembered, so it
 * can be bound later on request. A thread then loops between running queued tasks and waiting in
 * poll on the task queue's wake descriptor and the display, reading and dispatching events. The
 * destructor stops the task queue and joins the thread before it destroys the bound objects and
 * disconnects.
 */
#include "platform/wayland/WaylandConnection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lirra::platform {

namespace {

template <typename Proxy>
Proxy* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered, std::uint32_t wanted)
{
    // Binds at the lower of the version the compositor offers and the one asked for: offered 3 and
    // wanted 1 binds version 1.
    return static_cast<Proxy*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open()
{
    // A null name connects to the default display given by the environment.
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    return std::unique_ptr<WaylandConnection>(new WaylandConnection(display));
}

WaylandConnection::WaylandConnection(wl_display* display)
    : display_(display)
{
    // The globals are bound before the thread starts, so their pointers never change under it.
    static const wl_registry_listener listener { &WaylandConnection::announce, &WaylandConnection::withdraw };
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    // The round trip runs announce for every global before the constructor returns, so the
    // accessors can answer at once.
    wl_display_roundtrip(display_);
    thread_ = std::thread([this] { run(); });
}

WaylandConnection::~WaylandConnection()
{
    // Stopping and joining first means no dispatch runs on the thread while the proxies below are
    // destroyed.
    tasks_.stop();
    thread_.join();
    if (virtualKeyboardManager_)
        zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboardManager_);
    if (dataControlManager_)
        zwlr_data_control_manager_v1_destroy(dataControlManager_);
    if (seat_)
        wl_seat_destroy(seat_);
    wl_registry_destroy(registry_);
    // Flushes the destroy requests out before disconnecting.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void WaylandConnection::announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* self = static_cast<WaylandConnection*>(data);
    // The first seat is the user's keyboard and clipboard; desktops have one.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
        self->seat_ = bind<wl_seat>(registry, name, &wl_seat_interface, version, 1);
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        self->virtualKeyboardManager_ = bind<zwp_virtual_keyboard_manager_v1>(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        self->dataControlManager_ = bind<zwlr_data_control_manager_v1>(
            registry, name, &zwlr_data_control_manager_v1_interface, version, 1);
    else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        // Only the name and version are kept; bindToplevelManager binds from them, making a new
        // proxy on each call.
        self->toplevelGlobal_ = name;
        self->toplevelVersion_ = version;
    }
}

void WaylandConnection::withdraw(void*, wl_registry*, std::uint32_t)
{
    // A seat or manager that goes away fails the requests made on it; nothing to follow here.
}

zwlr_foreign_toplevel_manager_v1* WaylandConnection::bindToplevelManager()
{
    // An unset name means the compositor announced no foreign-toplevel manager.
    if (!toplevelGlobal_)
        return nullptr;
    return bind<zwlr_foreign_toplevel_manager_v1>(registry_, toplevelGlobal_, &zwlr_foreign_toplevel_manager_v1_interface,
                                                  toplevelVersion_, 3);
}

bool WaylandConnection::roundtrip()
{
    return wl_display_roundtrip(display_) >= 0;
}

void WaylandConnection::run()
{
    // Loops until tasks_.run reports false, which ends the thread.
    while (tasks_.run())
        waitForActivity();
}

void WaylandConnection::waitForActivity()
{
    // A failed connection is not polled any more: its descriptor would wake the thread forever.
    const bool connected = wl_display_get_error(display_) == 0;
    if (connected) {
        // prepare_read fails while events are already queued; they must be dispatched before the
        // thread may block on the socket.
        while (wl_display_prepare_read(display_) != 0)
            wl_display_dispatch_pending(display_);
        // Sends requests made by the tasks before sleeping, so the compositor gets them without
        // waiting for the next wake.
        wl_display_flush(display_);
    }
    // poll skips a negative descriptor, so a broken connection waits only on the task wake
    // descriptor.
    std::array<pollfd, 2> descriptors { pollfd { tasks_.wakeDescriptor(), POLLIN, 0 },
        pollfd { connected ? wl_display_get_fd(display_) : -1, POLLIN, 0 } };
    ::poll(descriptors.data(), descriptors.size(), -1);
    if ((descriptors[0].revents & POLLIN) != 0)
        tasks_.acknowledgeWake();
    if (!connected)
        return;
    // A successful prepare_read must be ended by either read_events or cancel_read; anything but
    // readable input cancels.
    if ((descriptors[1].revents & POLLIN) != 0)
        wl_display_read_events(display_);
    else
        wl_display_cancel_read(display_);
    // Runs the listener callbacks for what was read, on this thread.
    wl_display_dispatch_pending(display_);
}

} // namespace lirra::platform
