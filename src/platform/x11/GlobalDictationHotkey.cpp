/*
 * Watches the whole desktop's keyboard for the dictation shortcut on its own X connection and
 * thread. start() resets the recognizer, opens the event loop and runs install() there, which
 * checks XInput 2, snapshots held keys, selects raw key events on the root and grabs
 * key-plus-modifier combinations. Raw and grabbed key events pass through handle() and handleKey()
 * into HeldKeys, then into the recognizer under the mutex. report() hands any resulting edge to
 * the callback.
 */
#include "platform/x11/GlobalDictationHotkey.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <array>

#include "platform/ApplicationPaths.h"

namespace lirra::platform {

namespace {

// Raw events reach every client that selected them on the root window, grabs or not, from
// XInput 2.1 on.
constexpr int inputMajor = 2;
constexpr int inputMinor = 2;

// The shortcut keys down right now, so a key held when listening starts is not taken for a new press.
HeldKeys keysDownNow(Display* display, const X11Keyboard& keyboard)
{
    // XQueryKeymap fills 32 bytes with one bit per X keycode, bit key%8 of byte key/8; for
    // example, keycode 37 is bit 5 of byte 4.
    std::array<char, 32> keymap {};
    XQueryKeymap(display, keymap.data());
    std::bitset<HeldKeys::keyCount> down;
    for (unsigned key = 0; key < 256; ++key) {
        if ((static_cast<unsigned char>(keymap[key / 8]) & (1U << (key % 8))) == 0)
            continue;
        // Keycodes with no table row, or whose code is at or above keyCount, are skipped, so only
        // tracked shortcut keys start out held.
        if (const auto code = keyboard.keyCode(key); code && *code < HeldKeys::keyCount)
            down.set(*code);
    }
    return HeldKeys(down);
}

} // namespace

// The recognizer is built with logger_, which is declared before recognizer_ and so already exists
// here.
GlobalDictationHotkey::GlobalDictationHotkey(DictationShortcut shortcut)
    : logger_(std::string(applicationIdentifier) + ".dev", "ShortcutEvents")
    , recognizer_(std::move(shortcut), logger_)
{
}

GlobalDictationHotkey::~GlobalDictationHotkey()
{
    // The grab must be released and the loop destroyed while the keyboard and recognizer it calls
    // into still exist; members alone would destroy keyboard_ first.
    stop();
}

void GlobalDictationHotkey::setOnEvent(EventCallback onEvent)
{
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(onEvent);
}

void GlobalDictationHotkey::setEnabled(bool enabled)
{
    // Keys pressed before the switch are judged by the state before it.
    if (loop_)
        loop_->call([loop = loop_.get()] { loop->catchUp(); });
    {
        std::lock_guard lock(mutex_);
        report(recognizer_.setEnabled(enabled));
    }
    // The grab changes on the listener's thread, which owns the connection; XSync makes the server
    // apply it before call() returns.
    if (loop_)
        loop_->call([this, enabled, display = loop_->display()] {
            updateGrab(display, enabled);
            XSync(display, False);
        });
}

bool GlobalDictationHotkey::isRunning() const
{
    return loop_ != nullptr;
}

bool GlobalDictationHotkey::start(const DictationShortcut& shortcut)
{
    // Tearing down any earlier loop and grab first lets start() be called again with a new
    // shortcut.
    stop();
    if (!shortcut.isValid())
        return false;
    {
        std::lock_guard lock(mutex_);
        // The recognizer holds the new shortcut before the loop exists, so install() and
        // updateGrab() read it from there.
        report(recognizer_.reset(shortcut));
    }
    loop_ = X11EventLoop::open([this](XEvent& event) { handle(event); });
    if (!loop_) {
        logger_.error("Cannot listen for the shortcut: no X display can be reached");
        return false;
    }
    // install() runs on the listener's thread; on failure the loop is dropped, so isRunning()
    // reports false.
    if (!loop_->call([this, display = loop_->display()] { return install(display); })) {
        loop_.reset();
        return false;
    }
    return true;
}

void GlobalDictationHotkey::stop()
{
    {
        std::lock_guard lock(mutex_);
        report(recognizer_.reset(recognizer_.shortcut()));
    }
    if (!loop_)
        return;
    loop_->call([this, display = loop_->display()] {
        updateGrab(display, false);
        XSync(display, False);
    });
    loop_.reset();
    keyboard_.reset();
}

bool GlobalDictationHotkey::install(Display* display)
{
    int event = 0, error = 0;
    int major = inputMajor, minor = inputMinor;
    if (!XQueryExtension(display, "XInputExtension", &inputOpcode_, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success || major < inputMajor) {
        logger_.error("Cannot listen for the shortcut: the X server has no XInput 2");
        return false;
    }
    // Keys held in the grab repeat as presses alone, never as release-press pairs.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    refreshKeyboard(display);
    // The snapshot needs the keyboard map just built to translate X keycodes into shortcut codes.
    heldKeys_ = keysDownNow(display, *keyboard_);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits {};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask { XIAllMasterDevices, static_cast<int>(bits.size()), bits.data() };
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);

    // The recognizer is shared with the owner's thread, so its shortcut is copied under the mutex.
    const DictationShortcut shortcut = [this] { std::lock_guard lock(mutex_); return recognizer_.shortcut(); }();
    // Most keyboards have no Fn key that X11 sees: the Globe shortcut then cannot work.
    if (!keyboard_->xKeycode(shortcut.keyCode)) {
        logger_.error("Cannot listen for the shortcut: this keyboard has no key for " + shortcut.displayName());
        return false;
    }
    // Called once before the grab so that the check after XSync concerns only the grab requests.
    takeLastX11Error();
    updateGrab(display, true);
    XSync(display, False);
    if (takeLastX11Error()) {
        updateGrab(display, false);
        logger_.error("Cannot listen for the shortcut: another application holds " + shortcut.displayName());
        return false;
    }
    return true;
}

void GlobalDictationHotkey::refreshKeyboard(Display* display)
{
    keyboard_.emplace(display);
}

std::optional<GlobalDictationHotkey::Grab> GlobalDictationHotkey::grabFor(const DictationShortcut& shortcut) const
{
    const auto key = keyboard_->xKeycode(shortcut.keyCode);
    if (!key)
        return std::nullopt;
    return Grab { *key, keyboard_->lockVariants(keyboard_->modifierMask(shortcut.modifiers)) };
}

void GlobalDictationHotkey::updateGrab(Display* display, bool wanted)
{
    const Window root = DefaultRootWindow(display);
    // The old grab is released first, so a keymap change or a toggle never leaves a stale keycode
    // grabbed.
    if (grab_) {
        for (const unsigned mask : grab_->masks)
            XUngrabKey(display, grab_->key, mask, root);
        grab_.reset();
    }
    const DictationShortcut shortcut = [this] { std::lock_guard lock(mutex_); return recognizer_.shortcut(); }();
    // A lone modifier is only watched through raw events; without a keyboard map there is no
    // keycode to grab.
    if (!wanted || shortcut.modifierOnly || !keyboard_)
        return;
    grab_ = grabFor(shortcut);
    if (!grab_)
        return;
    for (const unsigned mask : grab_->masks)
        XGrabKey(display, grab_->key, mask, root, False, GrabModeAsync, GrabModeAsync);
}

void GlobalDictationHotkey::handle(XEvent& event)
{
    // A keymap change can move keycodes, so Xlib's cache and the X11Keyboard are rebuilt, then the
    // grab is redone if the recognizer is enabled.
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        refreshKeyboard(event.xany.display);
        const bool enabled = [this] { std::lock_guard lock(mutex_); return recognizer_.enabled(); }();
        updateGrab(event.xany.display, enabled);
        return;
    }
    // While our grab is active the server hands the keyboard to us as core events and keeps
    // the raw events from us; the two overlap at the grab's edges, which HeldKeys absorbs (a
    // second press of a held key is a repeat, a second release changes nothing).
    if (event.type == KeyPress || event.type == KeyRelease) {
        handleKey(event.type == KeyPress, event.xkey.keycode);
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != inputOpcode_)
        return;
    if (!XGetEventData(event.xcookie.display, &event.xcookie))
        return;
    if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease)
        handleKey(event.xcookie.evtype == XI_RawKeyPress,
            static_cast<unsigned>(static_cast<XIRawEvent*>(event.xcookie.data)->detail));
    XFreeEventData(event.xcookie.display, &event.xcookie);
}

void GlobalDictationHotkey::handleKey(bool press, unsigned xKeycode)
{
    const auto keyCode = keyboard_->keyCode(xKeycode);
    if (!keyCode)
        return;
    const KeyboardEvent event = press ? heldKeys_.press(*keyCode) : heldKeys_.release(*keyCode);
    std::lock_guard lock(mutex_);
    report(recognizer_.receive(event));
}

// Every caller holds mutex_, so the callback runs under it; a callback that locks the hotkey again
// would deadlock.
void GlobalDictationHotkey::report(std::optional<ShortcutEvent> edge)
{
    if (edge && onEvent_)
        onEvent_(*edge);
}

} // namespace lirra::platform
