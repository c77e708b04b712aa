/*
 * Holds Lirra's text as the X CLIPBOARD selection through a 1×1 window of its own, answering other
 * clients from events passed to handle. own takes the selection with a server timestamp; requests
 * are answered by convert, long texts in INCR chunks paced by property deletions; a request from
 * anyone but the clipboard manager settles a pending expectRequest, and handOver's answer reaches
 * its done callback.
 */
#include "platform/x11/ClipboardOwner.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>

#include "core/Text.h"

namespace lirra::platform {

namespace {

// Larger answers go in INCR steps of this size, well below any server's request limit.
constexpr std::size_t largestChunk = 256 * 1024;

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

} // namespace

ClipboardOwner::ClipboardOwner(X11EventLoop& loop)
    : loop_(loop)
    , display_(loop.display())
    , window_(XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0))
    , clipboard_(atom(display_, "CLIPBOARD"))
    , targets_(atom(display_, "TARGETS"))
    , timestamp_(atom(display_, "TIMESTAMP"))
    , utf8_(atom(display_, "UTF8_STRING"))
    , text_(atom(display_, "TEXT"))
    , plainUtf8_(atom(display_, "text/plain;charset=utf-8"))
    , incr_(atom(display_, "INCR"))
    , manager_(atom(display_, "CLIPBOARD_MANAGER"))
    , saveTargets_(atom(display_, "SAVE_TARGETS"))
    , stamp_(atom(display_, "LIRRA_CLIPBOARD"))
    , chunkSize_(std::min(largestChunk, static_cast<std::size_t>(XMaxRequestSize(display_)) * 4 / 2))
{
    // This mask is what lets serverTime see its own property change.
    XSelectInput(display_, window_, PropertyChangeMask);
    std::array<char, 6> instance { "lirra" };
    std::array<char, 6> className { "Lirra" };
    XClassHint hint { instance.data(), className.data() };
    XSetClassHint(display_, window_, &hint);
}

ClipboardOwner::~ClipboardOwner()
{
    // Cancels a pending expectRequest timer, whose callback refers to this object.
    loop_.cancelTimer();
    XDestroyWindow(display_, window_);
    // Flushes the window's destruction to the server before the object goes away.
    XSync(display_, False);
}

bool ClipboardOwner::own(std::string text)
{
    contents_ = std::move(text);
    // INCR transfers of the previous text are dropped; their requestors get no more chunks.
    transfers_.clear();
    ownedSince_ = serverTime();
    XSetSelectionOwner(display_, clipboard_, window_, ownedSince_);
    // The server can ignore the request, for example for a timestamp older than the last change;
    // asking back tells whether it took.
    owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
    return owned_;
}

Time ClipboardOwner::serverTime()
{
    // ICCCM: a selection is taken with the time of an event, never CurrentTime.
    XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const auto isStamp = [](Display*, XEvent* candidate, XPointer self) -> Bool {
        const auto* owner = reinterpret_cast<const ClipboardOwner*>(self);
        return candidate->type == PropertyNotify && candidate->xproperty.window == owner->window_
            && candidate->xproperty.atom == owner->stamp_;
    };
    // Blocks until that event arrives, taking it off the queue and leaving other events in place.
    XIfEvent(display_, &event, isStamp, reinterpret_cast<XPointer>(this));
    return event.xproperty.time;
}

void ClipboardOwner::expectRequest(std::optional<WindowClass> focused, std::chrono::milliseconds within,
    EvidenceCallback report)
{
    // Replaces any earlier expectation; the timer reports requested = false unless noteRequest
    // comes first.
    pendingRequest_ = PendingRequest { std::move(focused), std::move(report) };
    loop_.setTimer(X11EventLoop::Clock::now() + within, [this] {
        const PendingRequest pending = std::move(*pendingRequest_);
        pendingRequest_.reset();
        pending.report({ .requested = false, .focused = pending.focused, .requestor = std::nullopt });
    });
}

bool ClipboardOwner::handOver(std::function<void(bool)> done)
{
    // Nothing to hand over without ownership, and nobody to hand it to when no client owns
    // CLIPBOARD_MANAGER.
    if (!owned_ || XGetSelectionOwner(display_, manager_) == None)
        return false;
    const std::array<Atom, 3> saved { utf8_, plainUtf8_, XA_STRING };
    // The targets the manager should save go in a property on this window, named in the
    // SAVE_TARGETS conversion below.
    XChangeProperty(display_, window_, stamp_, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
    handedOver_ = std::move(done);
    // The manager's SelectionNotify arrives in handle, which calls done once, true unless the
    // property is None.
    XConvertSelection(display_, manager_, saveTargets_, stamp_, window_, ownedSince_);
    return true;
}

void ClipboardOwner::handle(const XEvent& event)
{
    switch (event.type) {
    case SelectionRequest:
        answer(event.xselectionrequest);
        break;
    case SelectionClear:
        // Another client took the clipboard: later requests are refused, since owned_ is false.
        if (event.xselectionclear.selection == clipboard_) {
            owned_ = false;
            contents_.clear();
        }
        break;
    case SelectionNotify:
        if (event.xselection.selection == manager_ && handedOver_)
            std::exchange(handedOver_, nullptr)(event.xselection.property != None);
        break;
    case PropertyNotify:
        // Only deletions advance an INCR transfer: the requestor deletes the property to ask for
        // the next chunk.
        if (event.xproperty.state == PropertyDelete)
            continueTransfer(event.xproperty);
        break;
    default:
        break;
    }
}

void ClipboardOwner::answer(const XSelectionRequestEvent& request)
{
    XSelectionEvent reply {};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Requests stamped before ownedSince_ are for an earlier owner and get property None, the
    // refusal.
    const bool current = request.time == CurrentTime || request.time >= ownedSince_;
    // Clients of the old convention name no property and mean the target's name.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == clipboard_ && owned_ && current && convert(request.requestor, request.target, property))
        reply.property = property;
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    // Every clipboard request counts as evidence of a paste, answered or refused.
    if (request.selection == clipboard_)
        noteRequest(request.requestor);
}

bool ClipboardOwner::convert(Window requestor, Atom target, Atom property)
{
    if (target == targets_) {
        const std::array<Atom, 6> offered { targets_, timestamp_, utf8_, plainUtf8_, text_, XA_STRING };
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        return true;
    }
    if (target == timestamp_) {
        const long time = static_cast<long>(ownedSince_);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    if (target == utf8_ || target == plainUtf8_ || target == text_) {
        // TEXT leaves the encoding to the owner: UTF-8.
        send(requestor, property, target == text_ ? utf8_ : target, contents_);
        return true;
    }
    if (target == XA_STRING) {
        send(requestor, property, XA_STRING, text::latin1(contents_));
        return true;
    }
    return false;
}

void ClipboardOwner::send(Window requestor, Atom property, Atom type, std::string data)
{
    // With chunkSize_ 131070, 100000 bytes go at once; 300000 bytes go in INCR chunks of 131070,
    // 131070, 37860, then 0.
    if (data.size() <= chunkSize_) {
        XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        return;
    }
    // INCR: announce a lower bound of the size, then one chunk each time the requestor deletes the property.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_[{ requestor, property }] = Transfer { type, std::move(data) };
}

void ClipboardOwner::continueTransfer(const XPropertyEvent& event)
{
    const auto found = transfers_.find({ event.window, event.atom });
    if (found == transfers_.end())
        return;
    Transfer& transfer = found->second;
    // The last call finds offset equal to the size and writes zero bytes.
    const std::size_t length = std::min(chunkSize_, transfer.data.size() - transfer.offset);
    XChangeProperty(display_, event.window, event.atom, transfer.type, 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(transfer.data.data() + transfer.offset), static_cast<int>(length));
    transfer.offset += length;
    // The zero-length chunk just written ends the transfer.
    if (length == 0) {
        transfers_.erase(found);
        XSelectInput(display_, event.window, NoEventMask);
    }
}

void ClipboardOwner::noteRequest(Window requestor)
{
    // A clipboard manager copying the text is no sign of a paste.
    if (!pendingRequest_ || requestor == XGetSelectionOwner(display_, manager_))
        return;
    const PendingRequest pending = std::move(*pendingRequest_);
    pendingRequest_.reset();
    // Cancelled so the timer cannot report a second time.
    loop_.cancelTimer();
    // requestor holds the asking window's class, next to the one expected to have focus.
    pending.report({ .requested = true, .focused = pending.focused, .requestor = windowClass(display_, requestor) });
}

} // namespace lirra::platform
