/*
 * Plays a desktop's clipboard manager on its own X connection and thread. The constructor claims
 * CLIPBOARD_MANAGER and starts run, which passes each SelectionRequest to handle. A SAVE_TARGETS
 * request makes save fetch the clipboard's UTF8_STRING into saved_, take CLIPBOARD over and
 * acknowledge the request. Later CLIPBOARD requests are answered by serve from that copy. saved()
 * is read from the test thread while the pump thread writes, so the mutex guards saved_. The
 * destructor sets stopping_ and joins before destroying the window and closing the display, so the
 * pump never uses a closed connection.
 */
#include "ClipboardManagerStandIn.h"

#include <X11/Xatom.h>

#include <stdexcept>

#include "EventPump.h"

namespace lirra::platform::testing {

ClipboardManagerStandIn::ClipboardManagerStandIn() : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("the clipboard manager cannot reach the X server");
    // A 1x1 window that is never mapped is enough to own selections and to receive the converted
    // property.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    saveTargets_ = XInternAtom(display_, "SAVE_TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    property_ = XInternAtom(display_, "MANAGER_COPY", False);
    // XSync makes the server record the ownership before the constructor returns, so a client that
    // asks right afterwards finds a manager.
    XSetSelectionOwner(display_, manager_, window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
}

ClipboardManagerStandIn::~ClipboardManagerStandIn()
{
    stopping_ = true;
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

std::optional<std::string> ClipboardManagerStandIn::saved() const
{
    std::lock_guard lock(mutex_);
    return saved_;
}

void ClipboardManagerStandIn::run()
{
    // eachTurn does nothing; the pump only hands events to handle and checks stopping_ at least
    // every 20 ms.
    pumpEvents(display_, stopping_, [] {}, [this](const XEvent& event) { handle(event); });
}

void ClipboardManagerStandIn::handle(const XEvent& event)
{
    if (event.type != SelectionRequest)
        return;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (request.selection == manager_ && request.target == saveTargets_)
        save(request);
    else if (request.selection == clipboard_)
        serve(request);
    else
        reply(request, None);
}

void ClipboardManagerStandIn::save(const XSelectionRequestEvent& request)
{
    // The conversion uses the requester's timestamp and is delivered into MANAGER_COPY on this
    // window.
    XConvertSelection(display_, clipboard_, utf8_, property_, window_, request.time);
    XEvent answer;
    // SelectionNotify is sent without an event mask, so wait for it by type.
    XIfEvent(display_, &answer,
        [](Display*, XEvent* candidate, XPointer) -> Bool { return candidate->type == SelectionNotify; }, nullptr);
    // None means the clipboard owner refused or had no UTF8_STRING, so the save request is refused
    // too.
    if (answer.xselection.property == None) {
        reply(request, None);
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Delete is True, so the property is removed once it is read; count is the number of items,
    // which is bytes for an 8-bit UTF8_STRING.
    XGetWindowProperty(display_, window_, property_, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
        &after, &data);
    {
        std::lock_guard lock(mutex_);
        saved_ = std::string(reinterpret_cast<const char*>(data), count);
    }
    XFree(data);
    // Owning CLIPBOARD keeps the copied text available after the original owner has gone.
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    // Replying with the requested property signals that the save succeeded; None signals failure.
    reply(request, request.property);
}

void ClipboardManagerStandIn::serve(const XSelectionRequestEvent& request)
{
    // Before any save, the copy served is empty text.
    const std::string text = saved().value_or("");
    // Only UTF8_STRING is offered; TARGETS and every other type get a refusal.
    if (request.target != utf8_) {
        reply(request, None);
        return;
    }
    XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    reply(request, request.property);
}

void ClipboardManagerStandIn::reply(const XSelectionRequestEvent& request, Atom property)
{
    XSelectionEvent notify {};
    notify.type = SelectionNotify;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    notify.time = request.time;
    // With no event mask, the SelectionNotify goes to the requestor's own client. XFlush sends it
    // at once instead of waiting for the next pump turn.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(display_);
}

} // namespace lirra::platform::testing
