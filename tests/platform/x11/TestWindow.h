#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lirra::platform::testing {

// A tiny X application of the tests' own: a window with the given WM_CLASS that takes the input
// focus (and, standing in for a window manager, becomes _NET_ACTIVE_WINDOW), records the keys it
// receives and, on Ctrl+V or Ctrl+Shift+V, asks for the CLIPBOARD and records the text it gets,
// INCR transfers included. Its own connection and thread.
class TestWindow {
public:
    struct Paste {
        bool withShift = false;
        // Absent when the owner refused the conversion.
        std::optional<std::string> text;
    };

    TestWindow(std::string instance, std::string className, bool answersPaste = true);
    ~TestWindow();

    std::vector<KeySym> keys() const;
    bool received(KeySym keysym) const;
    std::vector<Paste> pastes() const;
    // Asks for the clipboard as a paste would; the answer is added to pastes().
    void requestClipboard();

private:
    void run();
    void handle(XEvent& event);
    void convertClipboard(Time time, bool withShift);
    void receiveSelection(const XSelectionEvent& event);
    void receiveChunk(const XPropertyEvent& event);
    void finish(std::optional<std::string> text);

    Display* display_;
    Window window_;
    Atom clipboard_, utf8_, property_, incr_;
    bool answersPaste_;
    std::atomic<bool> stopping_ { false };
    std::atomic<bool> clipboardWanted_ { false };
    mutable std::mutex mutex_;
    std::vector<KeySym> keys_;
    std::vector<Paste> pastes_;
    // The transfer in progress (one at a time).
    bool pendingShift_ = false;
    bool incremental_ = false;
    std::string received_;
    std::thread thread_;
};

} // namespace lirra::platform::testing
