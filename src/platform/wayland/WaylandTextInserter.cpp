/*
 * Puts dictated text on the clipboard, then types the paste chord. The constructor binds, on the
 * connection's thread, the data-control clipboard, the virtual keyboard and the window list, then
 * picks the first typing path available. insert calls putOnClipboard, waits pasteDelay and calls
 * typePasteChord, which uses the path picked here; clipboard and virtual-keyboard requests go
 * through connection_->call.
 */
#include "platform/wayland/WaylandTextInserter.h"

#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/ApplicationPaths.h"
#include "platform/PasteChord.h"

namespace lirra::platform {

namespace {

constexpr std::chrono::milliseconds pasteDelay { 50 };

} // namespace

WaylandTextInserter::WaylandTextInserter(ApplicationClipboard fallbackClipboard)
    : fallbackClipboard_(std::move(fallbackClipboard))
    , logger_(std::string(applicationIdentifier) + ".dev", "TextInsertion")
    , connection_(WaylandConnection::open())
{
    // All binds run in one task, so the closing roundtrip has the compositor answer them before
    // the first insertion; data-control needs both its manager and a seat.
    if (connection_)
        connection_->call([this] {
            if (connection_->dataControlManager() && connection_->seat())
                clipboard_.emplace(connection_->dataControlManager(), connection_->seat());
            keyboard_ = VirtualKeyboard::make(connection_->virtualKeyboardManager(), connection_->seat());
            if (connection_->offersToplevels())
                focus_.emplace(connection_->display(), connection_->bindToplevelManager());
            connection_->roundtrip();
        });
    else
        logger_.error("No Wayland compositor can be reached: dictated text goes only where the application's clipboard can put it");
    // The RemoteDesktop portal is a candidate only without a virtual keyboard, and uinput only
    // without either; canType reads these three.
    remoteDesktopOffered_ = !keyboard_ && RemoteDesktopKeyboard::available();
    // Made now, so the compositor has found the new device by the first paste.
    if (!keyboard_ && !remoteDesktopOffered_)
        uinput_ = UinputKeyboard::make();
    logger_.info(std::string("Wayland text insertion: clipboard through ") + (clipboard_ ? "data-control" : "the application")
        + ", paste keystroke " + (keyboard_ ? "through the virtual keyboard" : remoteDesktopOffered_ ? "through the RemoteDesktop portal"
            : uinput_ ? "through uinput" : "unavailable"));
}

WaylandTextInserter::~WaylandTextInserter()
{
    if (!connection_)
        return;
    // Objects made on the connection's thread are destroyed there, and the roundtrip sends their
    // destruction before the connection closes.
    connection_->call([this] {
        keyboard_.reset();
        clipboard_.reset();
        focus_.reset();
        connection_->roundtrip();
    });
}

asio::awaitable<TextInsertionResult> WaylandTextInserter::insert(std::string text)
{
    if (!putOnClipboard(std::move(text)))
        throw WaylandClipboardUnavailableError();
    if (!canType())
        co_return TextInsertionResult::copiedToClipboard;
    // The wait runs on the coroutine's executor, so it blocks no thread while the chord waits.
    asio::steady_timer wait(co_await asio::this_coro::executor, pasteDelay);
    co_await wait.async_wait(asio::use_awaitable);
    co_return typePasteChord() ? TextInsertionResult::inserted : TextInsertionResult::copiedToClipboard;
}

bool WaylandTextInserter::putOnClipboard(std::string text)
{
    if (clipboard_) {
        // call blocks until the task ends, so capturing text by reference is valid; ownership
        // counts only once the roundtrip shows the compositor kept the selection.
        const bool owned = connection_->call([this, &text] {
            clipboard_->own(std::move(text));
            return connection_->roundtrip() && clipboard_->owns();
        });
        if (!owned)
            logger_.error("The compositor did not give Lirra the clipboard");
        return owned;
    }
    return fallbackClipboard_ && fallbackClipboard_(text);
}

bool WaylandTextInserter::typePasteChord()
{
    // Only wlroots compositors tell which application has the focus; elsewhere Ctrl+V, the chord
    // of everything but terminals.
    const std::optional<std::string> focused = focus_ ? focus_->focusedAppId() : std::nullopt;
    const PasteChord chord = focused ? pasteChordForApplication({ *focused }) : PasteChord {};
    // The constructor's order of preference; uinput_ is reached only when neither other path
    // exists.
    if (remoteDesktopOffered_)
        return typeThroughRemoteDesktop(chord);
    if (!keyboard_)
        return uinput_->type(chord);
    return connection_->call([this, &chord] { return keyboard_->type(chord) && connection_->roundtrip(); });
}

bool WaylandTextInserter::typeThroughRemoteDesktop(const PasteChord& chord)
{
    std::lock_guard lock(remoteDesktopMutex_);
    // Opened lazily under the mutex, so concurrent pastes open the portal session once.
    if (!remoteDesktop_) {
        std::string failure;
        remoteDesktop_ = RemoteDesktopKeyboard::open(RemoteDesktopKeyboard::defaultTokenFile(), failure);
        if (!remoteDesktop_) {
            logger_.error("Cannot type the paste keystroke: " + failure + "; dictations stay on the clipboard");
            // Cleared so canType turns false and later insertions leave the text on the clipboard.
            remoteDesktopOffered_ = false;
            return false;
        }
    }
    return remoteDesktop_->type(chord);
}

std::string WaylandClipboardUnavailableError::description() const
{
    return "The text could not be put on the clipboard: this Wayland desktop lets no background application set it.";
}

} // namespace lirra::platform
