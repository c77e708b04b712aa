/*
 * Maps each permission value to the title and the button the permission screens show. Only
 * notDetermined offers a request, and a value outside the enum falls back to an empty title and no
 * action.
 */
#include "core/MicrophonePermissionState.h"

namespace lirra {

std::string_view MicrophonePermissionState::title() const
{
    switch (value_) {
    case notDetermined: return "Not requested";
    case authorized: return "Allowed";
    case denied: return "Not allowed";
    case restricted: return "Not available in this session";
    }
    return "";
}

MicrophonePermissionState::Action MicrophonePermissionState::action() const
{
    switch (value_) {
    case notDetermined: return Action::request;
    case authorized:
    // Both an allowed and a refused permission send the user to settings.
    case denied: return Action::openSettings;
    case restricted: return Action::unavailable;
    }
    return Action::unavailable;
}

} // namespace lirra
