/*
 * Keeps a map from each window handle the compositor announces to that window's app id and
 * activated flag, filled by static callbacks that find the object through the listener's data
 * pointer. App id and state events only fill pending fields; `done` copies both into the published
 * ones, so a reader never sees half of an update. The mutex guards the map between the
 * connection's thread, where the callbacks run, and focusedAppId, which may be called from any
 * thread.
 */
#include "platform/wayland/ToplevelFocus.h"

#include <wayland-client.h>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lirra::platform {

ToplevelFocus::ToplevelFocus(wl_display* display, zwlr_foreign_toplevel_manager_v1* manager)
    : display_(display), manager_(manager)
{
    // One static listener serves every instance, which arrives as the user data; `finished` needs
    // no work because the destructor does the teardown itself.
    static const zwlr_foreign_toplevel_manager_v1_listener listener {
        .toplevel = &ToplevelFocus::announce,
        .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) {},
    };
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
}

ToplevelFocus::~ToplevelFocus()
{
    // Windows announced until the compositor has seen the stop still arrive here, so that
    // every handle it made is destroyed.
    zwlr_foreign_toplevel_manager_v1_stop(manager_);
    wl_display_roundtrip(display_);
    // Handles are destroyed before the manager they were made from.
    for (const auto& [handle, window] : windows_)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    zwlr_foreign_toplevel_manager_v1_destroy(manager_);
}

std::optional<std::string> ToplevelFocus::focusedAppId() const
{
    std::lock_guard lock(mutex_);
    // Takes the first activated window with a non-empty app id in map order, that is by handle
    // address; an activated window whose app id has not arrived yet is skipped.
    for (const auto& [handle, window] : windows_)
        if (window.activated && !window.appId.empty())
            return window.appId;
    return std::nullopt;
}

void ToplevelFocus::announce(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* self = static_cast<ToplevelFocus*>(data);
    {
        std::lock_guard lock(self->mutex_);
        // An entry exists from the announcement on, so a window reads as unfocused with no app id
        // until its first `done`.
        self->windows_[handle] = {};
    }
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, handleListener(), self);
}

void ToplevelFocus::appId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* id)
{
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard lock(self->mutex_);
    // A null id is stored as empty, which focusedAppId treats as unknown.
    self->windows_[handle].pendingAppId = id ? id : "";
}

void ToplevelFocus::state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states)
{
    auto* self = static_cast<ToplevelFocus*>(data);
    bool activated = false;
    // The array's size is in bytes, so a 12-byte array holds 3 states; the window counts as
    // activated when any of them is the activated state.
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t index = 0; index < states->size / sizeof(std::uint32_t); ++index)
        activated = activated || values[index] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    std::lock_guard lock(self->mutex_);
    self->windows_[handle].pendingActivated = activated;
}

void ToplevelFocus::done(void* data, zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard lock(self->mutex_);
    // App id and activation are published together here, so a reader sees either the old pair or
    // the new one.
    Window& window = self->windows_[handle];
    window.appId = window.pendingAppId;
    window.activated = window.pendingActivated;
}

void ToplevelFocus::closed(void* data, zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* self = static_cast<ToplevelFocus*>(data);
    {
        std::lock_guard lock(self->mutex_);
        // Erased before destroying, so the destructor's loop never destroys this handle a second
        // time.
        self->windows_.erase(handle);
    }
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

const zwlr_foreign_toplevel_handle_v1_listener* ToplevelFocus::handleListener()
{
    // Title, output, and parent events get empty handlers so that every slot of the listener holds
    // a function.
    static const zwlr_foreign_toplevel_handle_v1_listener listener {
        .title = [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
        .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* id) { appId(data, handle, id); },
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state = [](void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) { state(data, handle, states); },
        .done = [](void* data, zwlr_foreign_toplevel_handle_v1* handle) { done(data, handle); },
        .closed = [](void* data, zwlr_foreign_toplevel_handle_v1* handle) { closed(data, handle); },
        .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
    };
    return &listener;
}

} // namespace lirra::platform
