#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/DictationDependencies.h"
#include "core/Error.h"
#include "log/Logger.h"
#include "platform/DesktopBackend.h"
#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/RemoteDesktopKeyboard.h"
#include "platform/wayland/ToplevelFocus.h"
#include "platform/wayland/UinputKeyboard.h"
#include "platform/wayland/VirtualKeyboard.h"
#include "platform/wayland/WaylandConnection.h"

namespace lirra::platform {

// Delivers dictated text on Wayland. The text goes on the clipboard through data-control where
// the compositor offers it, else through `fallbackClipboard` (the application's own toolkit
// clipboard, which Wayland honours only while one of its windows has focus). The paste chord
// follows 50 ms later through the compositor's virtual keyboard (wlroots), else the desktop
// portal's RemoteDesktop keyboard (GNOME, KDE; the user allows it once, at the first paste),
// else a keyboard device of Lirra's own made with /dev/uinput. `inserted` means the chord was
// typed, `copiedToClipboard` that the text waits on the clipboard for the user to paste.
class WaylandTextInserter final : public TextInserting {
public:
    explicit WaylandTextInserter(ApplicationClipboard fallbackClipboard = {});
    ~WaylandTextInserter() override;

    asio::awaitable<TextInsertionResult> insert(std::string text) override;

    // What this compositor lets Lirra do, for the logs and the status output.
    bool hasDataControl() const { return clipboard_.has_value(); }
    bool hasVirtualKeyboard() const { return keyboard_ != nullptr; }
    bool canType() const { return keyboard_ || remoteDesktopOffered_ || uinput_; }

private:
    bool putOnClipboard(std::string text);
    bool typePasteChord();
    bool typeThroughRemoteDesktop(const PasteChord& chord);

    ApplicationClipboard fallbackClipboard_;
    log::Logger logger_;
    std::unique_ptr<WaylandConnection> connection_;
    // Made, used and ended on the connection's thread.
    std::optional<DataControlClipboard> clipboard_;
    std::optional<ToplevelFocus> focus_;
    std::unique_ptr<VirtualKeyboard> keyboard_;
    // Opened at the first paste, as the desktop may ask the user; a refusal holds for the
    // inserter's life.
    std::atomic<bool> remoteDesktopOffered_ = false;
    std::mutex remoteDesktopMutex_;
    std::unique_ptr<RemoteDesktopKeyboard> remoteDesktop_;
    std::unique_ptr<UinputKeyboard> uinput_;
};

// Insertion where neither the compositor nor the application can hold the clipboard.
class WaylandClipboardUnavailableError final : public Error {
public:
    std::string description() const override;
};

} // namespace lirra::platform
