#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DictationShortcut.h"
#include "core/ShortcutEvent.h"
#include "log/Logger.h"
#include "platform/DictationHotkey.h"
#include "platform/ShortcutRecognizer.h"
#include "platform/x11/HeldKeys.h"
#include "platform/x11/KeyboardEvent.h"
#include "platform/x11/X11EventLoop.h"
#include "platform/x11/X11Keyboard.h"

namespace lirra::platform {

// The dictation shortcut on X11. XInput2 raw key events on the root window show every key press
// and release of the desktop, whoever has focus; both kinds of shortcut are recognised from
// them. A key-plus-modifiers shortcut is also grabbed, so the focused application never sees
// it; a lone modifier key is only watched, never taken away from the applications.
//
// The listener has its own X connection and thread. Edges reach `onEvent` on that thread (and
// on the caller's thread when stop() or disabling ends a press); the owner marshals them to
// its own thread and must not call back into the hotkey from the callback.
class GlobalDictationHotkey final : public DictationHotkey {
public:
    // Right Control by default: the Globe key never reaches X11 applications.
    explicit GlobalDictationHotkey(DictationShortcut shortcut = DictationShortcut::rightControl());
    ~GlobalDictationHotkey() override;

    void setOnEvent(EventCallback onEvent) override;
    // While disabled new presses are ignored and the combination is not grabbed; a press in
    // progress is released.
    void setEnabled(bool enabled) override;

    bool isRunning() const override;
    bool start(const DictationShortcut& shortcut) override;
    void stop() override;

private:
    struct Grab {
        KeyCode key;
        std::vector<unsigned> masks;
    };

    // On the listener's thread, which never touches `loop_` (the owner's to set and reset).
    bool install(Display* display);
    void handle(XEvent& event);
    void handleKey(bool press, unsigned xKeycode);
    void refreshKeyboard(Display* display);
    void updateGrab(Display* display, bool wanted);
    std::optional<Grab> grabFor(const DictationShortcut& shortcut) const;

    // With the mutex held.
    void report(std::optional<ShortcutEvent> edge);

    mutable std::mutex mutex_;
    EventCallback onEvent_;
    log::Logger logger_;
    ShortcutRecognizer recognizer_;

    std::unique_ptr<X11EventLoop> loop_;
    int inputOpcode_ = 0;
    std::optional<X11Keyboard> keyboard_;
    HeldKeys heldKeys_;
    std::optional<Grab> grab_;
};

} // namespace lirra::platform
