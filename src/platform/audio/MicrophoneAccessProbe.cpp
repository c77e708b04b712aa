/*
 * Opens a short-lived connection to the sound server and maps the outcome to a permission state: a
 * refused connection is denied, any other connection failure restricted, and a ready server
 * authorized only when its inventory lists a non-monitor input.
 */
#include "platform/audio/MicrophoneAccessProbe.h"

#include <algorithm>

#include "platform/audio/MicrophoneInput.h"
#include "platform/audio/MicrophoneRecorderError.h"
#include "platform/audio/PulseConnection.h"

namespace lirra::platform {

MicrophonePermissionState MicrophoneAccessProbe::check(std::chrono::milliseconds timeout)
{
    PulseConnection connection("Lirra permission check");
    PulseConnection::Lock pulse(connection);
    if (!connection.waitUntilReady(timeout))
        return isAccessRefusal(connection.errorCode()) ? MicrophonePermissionState::denied : MicrophonePermissionState::restricted;
    // An inventory the server does not answer in time counts as nothing to record from.
    try {
        const auto devices = MicrophoneInput::inventory(connection).devices;
        const bool offersInput = std::any_of(devices.begin(), devices.end(), [](const auto& device) { return device.hasInput; });
        return offersInput ? MicrophonePermissionState::authorized : MicrophonePermissionState::restricted;
    } catch (const MicrophoneRecorderError&) {
        return MicrophonePermissionState::restricted;
    }
}

} // namespace lirra::platform
