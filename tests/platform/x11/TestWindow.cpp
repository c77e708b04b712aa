/*
 * Implements TestWindow on its own Xlib connection. The constructor creates, maps and focuses the
 * window and names it active on the root; a thread then pumps its events until the destructor sets
 * stopping_. Key presses are stored. Ctrl+V, or a requestClipboard call handled on the pump
 * thread, converts CLIPBOARD to UTF8_STRING into the TEST_PASTE property. The SelectionNotify
 * answer either holds the whole text or announces INCR, after which each new property value is one
 * chunk until an empty one ends the transfer. finish appends the result to pastes_ under the mutex
 * the public getters take.
 */
#include "TestWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <stdexcept>

#include "EventPump.h"

namespace lirra::platform::testing {

namespace {

// The whole value of a property, deleting it (which asks an INCR sender for the next chunk).
std::optional<std::pair<Atom, std::string>> takeProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Deletes the property as it reads it in a single request, so one call takes the whole value
    // and the deletion tells an INCR sender the chunk was consumed.
    if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
            &after, &data)
            != Success
        || type == None)
        return std::nullopt;
    // For format 32 Xlib returns each item as a long, so bytes use sizeof(long); for formats 8 and
    // 16 it is count times format/8, e.g. 5 items of format 8 give 5 bytes.
    const std::size_t bytes = count * static_cast<std::size_t>(format == 32 ? sizeof(long) : format / 8);
    std::string value(reinterpret_cast<const char*>(data), bytes);
    XFree(data);
    return std::pair(type, std::move(value));
}

} // namespace

TestWindow::TestWindow(std::string instance, std::string className, bool answersPaste)
    : display_(XOpenDisplay(nullptr))
    , answersPaste_(answersPaste)
{
    if (!display_)
        throw std::runtime_error("the test window cannot reach the X server");
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    property_ = XInternAtom(display_, "TEST_PASTE", False);
    incr_ = XInternAtom(display_, "INCR", False);
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 10, 10, 200, 100, 0, 0, 0);
    XClassHint hint { instance.data(), className.data() };
    XSetClassHint(display_, window_, &hint);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
    XMapWindow(display_, window_);
    XEvent mapped;
    // Waits for MapNotify before setting the focus, as focusing a window that is not yet viewable
    // fails with BadMatch.
    do
        XWindowEvent(display_, window_, StructureNotifyMask, &mapped);
    while (mapped.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    // Sets _NET_ACTIVE_WINDOW on the root itself, so code reading the active window finds this one
    // without a window manager.
    XChangeProperty(display_, root, active, XA_WINDOW, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&window_), 1);
    XSync(display_, False);
    // The thread starts only after XSync, so the pump does not use the connection while the
    // constructor still does.
    thread_ = std::thread([this] { run(); });
}

TestWindow::~TestWindow()
{
    // The pump loop ends on stopping_; the join comes before the X calls below, which use the same
    // connection.
    stopping_ = true;
    thread_.join();
    XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

std::vector<KeySym> TestWindow::keys() const
{
    std::lock_guard lock(mutex_);
    return keys_;
}

bool TestWindow::received(KeySym keysym) const
{
    std::lock_guard lock(mutex_);
    return std::find(keys_.begin(), keys_.end(), keysym) != keys_.end();
}

std::vector<TestWindow::Paste> TestWindow::pastes() const
{
    std::lock_guard lock(mutex_);
    return pastes_;
}

void TestWindow::requestClipboard()
{
    clipboardWanted_ = true;
}

void TestWindow::run()
{
    pumpEvents(
        display_, stopping_,
        [this] {
            // exchange reads and clears the flag in one step, so several calls made before the
            // pump runs lead to a single conversion.
            if (clipboardWanted_.exchange(false))
                convertClipboard(CurrentTime, false);
        },
        [this](XEvent& event) { handle(event); });
}

void TestWindow::handle(XEvent& event)
{
    switch (event.type) {
    case KeyPress: {
        // Index 0 takes the unshifted keysym, so Ctrl+Shift+V still yields XK_v.
        const KeySym keysym = XLookupKeysym(&event.xkey, 0);
        {
            std::lock_guard lock(mutex_);
            keys_.push_back(keysym);
        }
        if (answersPaste_ && keysym == XK_v && (event.xkey.state & ControlMask) != 0)
            convertClipboard(event.xkey.time, (event.xkey.state & ShiftMask) != 0);
        break;
    }
    case SelectionNotify:
        receiveSelection(event.xselection);
        break;
    case PropertyNotify:
        // Only new values of TEST_PASTE during an INCR transfer are chunks; the deletions
        // takeProperty makes raise PropertyDelete notices, which are ignored.
        if (incremental_ && event.xproperty.atom == property_ && event.xproperty.state == PropertyNewValue)
            receiveChunk(event.xproperty);
        break;
    default:
        break;
    }
}

void TestWindow::convertClipboard(Time time, bool withShift)
{
    pendingShift_ = withShift;
    // The owner answers with SelectionNotify naming property_, or None when it refuses;
    // pendingShift_ waits until finish records the paste.
    XConvertSelection(display_, clipboard_, utf8_, property_, window_, time);
}

void TestWindow::receiveSelection(const XSelectionEvent& event)
{
    // None means the owner refused, recorded as a paste without text.
    if (event.property == None) {
        finish(std::nullopt);
        return;
    }
    auto value = takeProperty(display_, window_, event.property);
    // An INCR value carries only a size; takeProperty has already deleted it, which tells the
    // owner to start sending chunks.
    if (value && value->first == incr_) {
        incremental_ = true;
        received_.clear();
        return;
    }
    finish(value ? std::optional(value->second) : std::nullopt);
}

void TestWindow::receiveChunk(const XPropertyEvent& event)
{
    auto chunk = takeProperty(display_, window_, event.atom);
    // No property means no chunk to add.
    if (!chunk)
        return;
    if (!chunk->second.empty()) {
        received_ += chunk->second;
        return;
    }
    // An empty chunk ends the INCR transfer and records the collected text.
    incremental_ = false;
    finish(std::move(received_));
}

void TestWindow::finish(std::optional<std::string> text)
{
    std::lock_guard lock(mutex_);
    pastes_.push_back({ pendingShift_, std::move(text) });
}

} // namespace lirra::platform::testing
