#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "log/Logger.h"
#include "platform/DictationHotkey.h"
#include "platform/ListenerThread.h"
#include "platform/ShortcutRecognizer.h"
#include "platform/x11/HeldKeys.h"

struct input_event;

namespace lirra::platform {

// The dictation shortcut read straight from the keyboards' evdev devices, for Wayland desktops
// without a shortcut service, and for lone modifier keys, which no such service binds. It
// needs read access to /dev/input/event* (the `input` group). The keys are only watched: the
// focused application sees them too. Key positions are named as on a US keyboard.
//
// Edges reach `onEvent` on the listener's own thread.
class EvdevShortcutListener final : public DictationHotkey {
public:
    // Opens the keyboards to read; the listener owns and closes the descriptors.
    using DeviceOpener = std::function<std::vector<int>()>;

    explicit EvdevShortcutListener(DeviceOpener openDevices = &openReadableKeyboards);
    ~EvdevShortcutListener() override;

    // Every /dev/input/event* device with letter keys that this user may read.
    static std::vector<int> openReadableKeyboards();
    // What the permission screen says when no keyboard can be read.
    static constexpr const char* accessAdvice =
        "To let Lirra read the keyboard, add yourself to the \"input\" group (sudo usermod -aG input $USER), "
        "then sign out and in again";

    void setOnEvent(EventCallback onEvent) override;
    void setEnabled(bool enabled) override;
    bool isRunning() const override { return thread_.running(); }
    bool start(const DictationShortcut& shortcut) override;
    void stop() override;
    std::optional<std::string> lastFailure() const override;

private:
    void listen(std::vector<int> devices);
    void handle(const input_event& event);
    void report(std::optional<ShortcutEvent> edge);

    DeviceOpener openDevices_;
    mutable std::mutex mutex_;
    EventCallback onEvent_;
    log::Logger logger_;
    ShortcutRecognizer recognizer_;
    std::optional<std::string> lastFailure_;
    // On the listener's thread only.
    HeldKeys heldKeys_;
    xkb_keymap* keymap_ = nullptr;

    ListenerThread thread_;
};

} // namespace lirra::platform
