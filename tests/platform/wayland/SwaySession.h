#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ChildProcess.h"

namespace lirra::platform::testing {

// A headless sway for the whole test program (no screen, no input devices, software
// rendering) in a private runtime folder; WAYLAND_DISPLAY points at it and the session looks
// like Wayland. sway refuses to run as root, so under root it runs as nobody.
class SwaySession : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static const std::filesystem::path& runtimeFolder();

private:
    std::unique_ptr<ChildProcess> sway_;
};

// A private session bus with the tests' fake desktop portal on it; DBUS_SESSION_BUS_ADDRESS
// points at it while it lives.
class FakePortalBus {
public:
    struct Options {
        // The user turns the shortcut down in the portal's dialog.
        bool refuseConsent = false;
        // The user does not let Lirra type.
        bool refuseTyping = false;
        // Only the bus, no portal on it.
        bool withoutPortal = false;
    };

    explicit FakePortalBus(Options options);
    ~FakePortalBus();

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // Calls the portal's test control: Press or Release with the shortcut id.
    bool control(const char* method, const char* shortcutId);
    // How many shortcut sessions are open and the triggers bound, as "id=trigger" items.
    unsigned openSessions();
    std::string bindings();
    // The keysyms typed through the remote-desktop keyboard, "+name" pressed and "-name"
    // released, and the restore token each device selection brought ("" for none).
    std::vector<std::string> typed();
    std::vector<std::string> restoreTokens();

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> portal_;
    std::string address_;
    bool ready_ = false;
};

} // namespace lirra::platform::testing
