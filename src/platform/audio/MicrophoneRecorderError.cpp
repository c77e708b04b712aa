/*
 * Turns each failure reason into the sentence the user is shown when a recording fails.
 */
#include "platform/audio/MicrophoneRecorderError.h"

namespace lirra::platform {

std::string MicrophoneRecorderError::description() const
{
    switch (reason_) {
    case Reason::permissionDenied: return "Microphone access is required to dictate.";
    case Reason::invalidInputFormat: return "The microphone returned an unsupported audio format.";
    case Reason::conversionFailed: return "Microphone audio could not be converted for transcription.";
    case Reason::inputUnavailable:
        return "No microphone is available. Connect a microphone or choose an input in your desktop's sound "
               "settings, then try your recording shortcut again.";
    case Reason::inputSelectionFailed: return "The microphone could not be opened. Try your recording shortcut again.";
    }
    // Reached only when reason_ holds a value outside the five enumerators, since each named
    // reason returns inside the switch.
    return "";
}

} // namespace lirra::platform
