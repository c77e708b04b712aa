#pragma once

#include <chrono>

#include "core/MicrophonePermissionState.h"

namespace lirra::platform {

// Whether this session may record, in the terms of the permission screens:
// - authorized: the sound server answers and offers at least one input that is not a monitor;
// - denied: the server refuses this client (its access control or authentication);
// - restricted: nothing can be recorded in this session (no server to reach, or a server
//   without any input), so there is nothing the user could grant;
// - notDetermined never comes up: there is no prompt to ask.
class MicrophoneAccessProbe {
public:
    static MicrophonePermissionState check(std::chrono::milliseconds timeout = std::chrono::seconds(2));
};

} // namespace lirra::platform
