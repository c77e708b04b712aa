/*
 * Puts dictated text on the CLIPBOARD through a ClipboardOwner living on a private X11EventLoop
 * thread, then, when trusted, types the focused window's paste chord with XTest. X work goes
 * through loop_->call, which runs on the loop's thread and returns its result. After the chord,
 * the owner watches for a clipboard request and the evidence goes to the log and the observer.
 */
#include "platform/x11/SystemTextInserter.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <future>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/ApplicationPaths.h"
#include "platform/x11/AccessibilityProbe.h"
#include "platform/x11/PasteChord.h"
#include "platform/x11/WindowClass.h"

namespace lirra::platform {

namespace {

constexpr std::chrono::milliseconds pasteDelay { 50 };
// How long a focused application has to ask for the clipboard after the chord.
constexpr std::chrono::milliseconds answerWindow { 1000 };
// How long the end of the inserter waits for the clipboard manager to copy the text.
constexpr std::chrono::seconds handOverLimit { 3 };

// Presses the keys in order, then lets them go in reverse order.
void typeChord(Display* display, const std::vector<KeyCode>& keys)
{
    // Keys {Control_L, Shift_L, v} are pressed in that order and released as v, Shift_L,
    // Control_L; XSync sends them to the server before returning.
    for (const KeyCode key : keys)
        XTestFakeKeyEvent(display, key, True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(display, *key, False, CurrentTime);
    XSync(display, False);
}

} // namespace

SystemTextInserter::SystemTextInserter(TrustCheck isTrusted, EvidenceObserver observer)
    : isTrusted_(isTrusted ? std::move(isTrusted) : [] { return probeAccessibility().trusted; })
    , observer_(std::move(observer))
    , logger_(std::string(applicationIdentifier) + ".dev", "TextInsertion")
    , loop_(X11EventLoop::open([this](XEvent& event) {
        // Events arriving before clipboard_ is emplaced are dropped.
        if (clipboard_)
            clipboard_->handle(event);
    }))
{
    if (loop_)
        loop_->call([this] { clipboard_.emplace(*loop_); });
    else
        logger_.error("No X display can be reached: dictated text cannot be put on the clipboard");
}

SystemTextInserter::~SystemTextInserter()
{
    if (!loop_)
        return;
    // The hand-over needs the owner and the loop alive; the owner is then destroyed on the loop's
    // thread before the loop goes.
    handOverClipboard();
    loop_->call([this] { clipboard_.reset(); });
    loop_.reset();
}

asio::awaitable<TextInsertionResult> SystemTextInserter::insert(std::string text)
{
    if (!loop_)
        throw ClipboardUnavailableError();
    // call() waits for the lambda, so capturing text by reference is valid; failing to own the
    // clipboard does not stop the paste attempt.
    if (!loop_->call([this, &text] { return clipboard_->own(std::move(text)); }))
        logger_.error("The X server did not give Lirra the clipboard");
    if (!isTrusted_())
        co_return TextInsertionResult::copiedToClipboard;
    asio::steady_timer wait(co_await asio::this_coro::executor, pasteDelay);
    co_await wait.async_wait(asio::use_awaitable);
    co_return loop_->call([this] { return typePasteChord(); }) ? TextInsertionResult::inserted
                                                                : TextInsertionResult::copiedToClipboard;
}

bool SystemTextInserter::typePasteChord()
{
    Display* display = loop_->display();
    int event = 0, error = 0, major = 0, minor = 0;
    // No XTest, or any chord key without a keycode, means no chord, and insert() answers
    // copiedToClipboard.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    const std::optional<Window> focus = focusedWindow(display);
    const std::optional<WindowClass> focused = focus ? windowClass(display, *focus) : std::nullopt;
    const PasteChord chord = pasteChordFor(focused);
    // Control, then Shift when the chord asks for it, then V: Ctrl+V or Ctrl+Shift+V.
    std::vector<KeySym> keysyms { XK_Control_L };
    if (chord.withShift)
        keysyms.push_back(XK_Shift_L);
    keysyms.push_back(XK_v);
    std::vector<KeyCode> keys;
    for (const KeySym keysym : keysyms) {
        const KeyCode key = XKeysymToKeycode(display, keysym);
        if (key == 0)
            return false;
        keys.push_back(key);
    }
    typeChord(display, keys);
    // The watch starts once the chord is on the server; its report arrives later and never changes
    // this result.
    clipboard_->expectRequest(focused, answerWindow, [this](const PasteEvidence& evidence) { report(evidence); });
    return true;
}

void SystemTextInserter::report(const PasteEvidence& evidence) const
{
    if (evidence.requested)
        logger_.info("Paste answered: " + describe(evidence.requestor) + " asked for the clipboard after the paste keystroke to "
            + describe(evidence.focused));
    else
        logger_.notice("Paste unanswered: " + describe(evidence.focused) + " did not ask for the clipboard within "
            + std::to_string(answerWindow.count()) + " ms of the paste keystroke");
    if (observer_)
        observer_(evidence);
}

void SystemTextInserter::handOverClipboard()
{
    // The promise is shared because the callback may fire after this function has given up
    // waiting.
    auto handedOver = std::make_shared<std::promise<bool>>();
    auto answer = handedOver->get_future();
    const bool asked = loop_->call([this, handedOver] {
        return clipboard_->handOver([handedOver](bool kept) { handedOver->set_value(kept); });
    });
    // false means no hand-over started, so no answer would come.
    if (!asked) {
        logger_.notice("No clipboard manager took the dictated text: none runs, or the clipboard has moved on");
        return;
    }
    if (answer.wait_for(handOverLimit) == std::future_status::ready && answer.get())
        logger_.info("The clipboard manager keeps the dictated text");
    else
        logger_.warning("The clipboard manager did not take the dictated text");
}

std::string ClipboardUnavailableError::description() const
{
    return "The text could not be put on the clipboard: no X display can be reached.";
}

} // namespace lirra::platform
