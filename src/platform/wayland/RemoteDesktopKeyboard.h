#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/PasteChord.h"
#include "platform/wayland/PortalSession.h"

namespace lirra::platform {

// The paste keystroke through the desktop portal's RemoteDesktop keyboard (GNOME, KDE): the
// desktop asks the user once whether Lirra may type; the restore token it then hands out is
// kept in `tokenFile`, so later sessions start without asking again, until the user revokes it.
// Keys are sent as keysyms, so V means V whatever the keyboard layout. Used by one thread at
// a time.
class RemoteDesktopKeyboard {
public:
    // Opens and starts a session; nullptr, with the reason in `failure`, when there is no
    // portal or the user refused. May wait for the user's answer.
    static std::unique_ptr<RemoteDesktopKeyboard> open(const std::filesystem::path& tokenFile, std::string& failure);
    ~RemoteDesktopKeyboard();

    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    bool type(const PasteChord& chord);

    // Where the token is kept: $XDG_CONFIG_HOME/lirra/remote-desktop-token.
    static std::filesystem::path defaultTokenFile();
    // Whether the session bus has a portal offering RemoteDesktop.
    static bool available();

private:
    RemoteDesktopKeyboard(PortalSession portal, std::string session) : portal_(std::move(portal)), session_(std::move(session)) {}
    bool key(unsigned keysym, bool down);

    PortalSession portal_;
    std::string session_;
};

} // namespace lirra::platform
