/*
 * Finds the first blocker in a fixed order: microphone, then accessibility, then the shortcut
 * listener; a restricted microphone gets its own blocker.
 */
#include "core/DictationReadiness.h"

namespace lirra {

std::optional<DictationReadiness::Blocker> DictationReadiness::blocker() const
{
    if (microphone != MicrophonePermissionState::authorized)
        return microphone == MicrophonePermissionState::restricted ? Blocker::microphoneRestricted : Blocker::microphone;
    if (!accessibility)
        return Blocker::accessibility;
    if (!shortcutAvailable)
        return Blocker::shortcut;
    return std::nullopt;
}

} // namespace lirra
