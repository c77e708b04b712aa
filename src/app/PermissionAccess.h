#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/MicrophonePermissionState.h"

namespace lirra::app {

// The seam between the permission controller and the system, so that the controller's logic
// runs against a substitute. The probes (microphone, accessibility, grants) may run on any
// thread; the rest is used on the main thread only.
class PermissionAccess {
public:
    // The settings pages the controller asks for; each implementation maps them to an address.
    static constexpr std::string_view microphoneAnchor = "Privacy_Microphone";
    static constexpr std::string_view accessibilityAnchor = "Privacy_Accessibility";

    // Everything the probes answer, read together.
    struct Grants {
        MicrophonePermissionState microphone;
        bool accessibility = false;
        std::string accessibilityHelp;
    };

    virtual ~PermissionAccess() = default;

    virtual MicrophonePermissionState microphone() const = 0;
    virtual bool accessibility() const = 0;
    // Why accessibility is missing on this desktop and what helps, in plain words; empty when
    // granted or when there is nothing more to say.
    virtual std::string accessibilityHelp() const { return {}; }
    virtual Grants grants() const { return { microphone(), accessibility(), accessibilityHelp() }; }
    // Asks for microphone access and answers on the main thread through `done`.
    virtual void requestMicrophone(std::function<void(MicrophonePermissionState)> done) = 0;
    // Shows the system's own request for accessibility trust, where there is one.
    virtual void requestAccessibility() = 0;
    // Opens the page for `anchor`; false when it could not be opened.
    virtual bool open(const std::string& anchor) = 0;
};

} // namespace lirra::app
