/*
 * Chooses the start or stop sound for a phase change; repeating the same phase plays nothing.
 */
#include "core/RecordingCue.h"

namespace lirra {

std::optional<RecordingCue> recordingCueTransition(DictationPhase from, DictationPhase to)
{
    if (from == to)
        return std::nullopt;
    if (to == DictationPhase::recording)
        return RecordingCue::started;
    if (from == DictationPhase::recording && (to == DictationPhase::transcribing || to == DictationPhase::failed))
        return RecordingCue::stopped;
    return std::nullopt;
}

} // namespace lirra
