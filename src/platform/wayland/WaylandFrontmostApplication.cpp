/*
 * Answers which application has the focus over a Wayland connection opened on the first call,
 * under the mutex; later calls reuse it, or keep answering empty when it could not be opened or
 * the compositor lists no windows.
 */
#include "platform/wayland/WaylandFrontmostApplication.h"

#include "platform/DesktopEntries.h"

namespace lirra::platform {

WaylandFrontmostApplication::~WaylandFrontmostApplication()
{
    // The window-list watcher was made on the connection's thread, so it is ended there too.
    if (connection_)
        connection_->call([this] { focus_.reset(); });
}

DictationContext WaylandFrontmostApplication::current()
{
    std::lock_guard lock(mutex_);
    if (!connected_) {
        connected_ = true;
        connection_ = WaylandConnection::open();
        if (connection_ && connection_->offersToplevels())
            connection_->call([this] { focus_.emplace(connection_->display(), connection_->bindToplevelManager()); });
    }
    if (!focus_)
        return {};
    // Whatever the compositor said until now is in.
    connection_->call([this] { return connection_->roundtrip(); });
    const std::optional<std::string> appId = focus_->focusedAppId();
    if (!appId)
        return {};
    if (const auto entry = DesktopEntries::installed().matching(*appId, *appId))
        return { .appName = entry->name, .bundleIdentifier = entry->id };
    return { .appName = *appId, .bundleIdentifier = *appId };
}

} // namespace lirra::platform
