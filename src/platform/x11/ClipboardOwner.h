#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/x11/PasteEvidence.h"
#include "platform/x11/X11EventLoop.h"

namespace lirra::platform {

// Lirra's text on the CLIPBOARD selection, served from the loop's thread: UTF8_STRING and the
// usual text targets, long texts in INCR steps; at the end, handed to a clipboard manager so
// it outlives the process. All of it runs on the loop's thread.
class ClipboardOwner {
public:
    using EvidenceCallback = std::function<void(const PasteEvidence&)>;

    explicit ClipboardOwner(X11EventLoop& loop);
    ~ClipboardOwner();

    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes the clipboard with `text`; false when the X server would not give it.
    bool own(std::string text);
    // Reports whether anyone asks for the clipboard before `within` has passed.
    void expectRequest(std::optional<WindowClass> focused, std::chrono::milliseconds within,
                       EvidenceCallback report);
    // Asks the running clipboard manager to keep the text; `done` learns whether it did. False
    // (and no call) when the clipboard is not ours or no manager runs.
    bool handOver(std::function<void(bool)> done);

    void handle(const XEvent& event);

private:
    struct Transfer {
        Atom type;
        std::string data;
        std::size_t offset = 0;
    };
    struct PendingRequest {
        std::optional<WindowClass> focused;
        EvidenceCallback report;
    };

    Time serverTime();
    void answer(const XSelectionRequestEvent& request);
    bool convert(Window requestor, Atom target, Atom property);
    void send(Window requestor, Atom property, Atom type, std::string data);
    void continueTransfer(const XPropertyEvent& event);
    void noteRequest(Window requestor);

    X11EventLoop& loop_;
    Display* display_;
    Window window_;
    Atom clipboard_, targets_, timestamp_, utf8_, text_, plainUtf8_, incr_, manager_, saveTargets_, stamp_;
    bool owned_ = false;
    Time ownedSince_ = CurrentTime;
    std::string contents_;
    std::size_t chunkSize_;
    std::map<std::pair<Window, Atom>, Transfer> transfers_;
    std::optional<PendingRequest> pendingRequest_;
    std::function<void(bool)> handedOver_;
};

} // namespace lirra::platform
