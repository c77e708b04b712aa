#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/PermissionAccess.h"
#include "platform/AccessibilityStatus.h"

namespace lirra::app {

// The permissions as Linux has them. The two probes answer the current state (the microphone:
// whether the audio server is reachable and offers a source; accessibility: the desktop
// backend's answer, XTest and XInput2 on X11, a shortcut service and a virtual keyboard on
// Wayland, with its explanation when access is missing). There is no system prompt for either: a request
// answers the current state. Pages open through `opener`, by default xdg-open.
class LinuxPermissionAccess : public PermissionAccess {
public:
    using MicrophoneProbe = std::function<MicrophonePermissionState()>;
    using AccessibilityProbe = std::function<platform::AccessibilityStatus()>;
    using Opener = std::function<bool(const std::string& url)>;

    LinuxPermissionAccess(MicrophoneProbe microphone, AccessibilityProbe accessibility, Opener opener = &openWithXdgOpen);

    // The address opened for an anchor; absent for an anchor it does not know.
    static std::optional<std::string> url(std::string_view anchor);
    // Starts `xdg-open url` (found on PATH, no shell) without waiting for it; true when it started.
    // A thread of its own collects its exit.
    static bool openWithXdgOpen(const std::string& url);

    MicrophonePermissionState microphone() const override { return microphoneProbe_(); }
    bool accessibility() const override { return accessibilityProbe_().trusted; }
    std::string accessibilityHelp() const override { return accessibilityProbe_().message.value_or(""); }
    // Probes the desktop once for both of its answers.
    Grants grants() const override;
    void requestMicrophone(std::function<void(MicrophonePermissionState)> done) override { done(microphone()); }
    void requestAccessibility() override {}
    bool open(const std::string& anchor) override;

private:
    MicrophoneProbe microphoneProbe_;
    AccessibilityProbe accessibilityProbe_;
    Opener opener_;
};

} // namespace lirra::app
