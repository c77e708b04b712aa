#pragma once

#include <optional>

#include "core/DictationState.h"

namespace lirra {

// The moments of a recording at which a sound plays.
enum class RecordingCue { started, stopped };

// The cue that belongs to a change of the dictation phase, if any: entering `recording`
// starts; leaving it for `transcribing` or `failed` stops; leaving it for any other phase
// plays nothing.
std::optional<RecordingCue> recordingCueTransition(DictationPhase from, DictationPhase to);

} // namespace lirra
