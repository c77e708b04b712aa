#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lirra::platform::testing {

// A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS,
// copies the clipboard's UTF8_STRING, takes the clipboard over and serves the copy from then on.
class ClipboardManagerStandIn {
public:
    ClipboardManagerStandIn();
    ~ClipboardManagerStandIn();

    std::optional<std::string> saved() const;

private:
    void run();
    void handle(const XEvent& event);
    void save(const XSelectionRequestEvent& request);
    void serve(const XSelectionRequestEvent& request);
    void reply(const XSelectionRequestEvent& request, Atom property);

    Display* display_;
    Window window_;
    Atom clipboard_, manager_, saveTargets_, utf8_, property_;
    std::atomic<bool> stopping_ { false };
    mutable std::mutex mutex_;
    std::optional<std::string> saved_;
    std::thread thread_;
};

} // namespace lirra::platform::testing
