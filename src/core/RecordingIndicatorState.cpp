/*
 * Derives the floating indicator's content from a dictation snapshot. Visibility follows from the
 * label, so any phase given a label also shows the indicator.
 */
#include "core/RecordingIndicatorState.h"

namespace lirra {

// A live transcript in any phase other than recording is dropped, so the text is empty outside
// recording.
RecordingIndicatorState::RecordingIndicatorState(const DictationSnapshot& snapshot, bool showsLiveText)
    : phase(snapshot.phase),
      text(showsLiveText && snapshot.phase == DictationPhase::recording ? snapshot.liveTranscript : std::string())
{
}

// The indicator is shown exactly in the phases that have a label.
bool RecordingIndicatorState::isVisible() const
{
    return !label().empty();
}

std::string_view RecordingIndicatorState::label() const
{
    switch (phase) {
    case DictationPhase::starting: return "Starting";
    case DictationPhase::recording: return "Listening";
    // Inserting keeps the transcribing label, so the indicator does not change while text is
    // delivered.
    case DictationPhase::transcribing:
    case DictationPhase::inserting: return "Transcribing";
    case DictationPhase::cleaning: return "Cleaning up";
    case DictationPhase::unprepared:
    case DictationPhase::preparing:
    case DictationPhase::ready:
    case DictationPhase::failed: return "";
    }
    // Reached only if the phase holds a value that no enumerator names.
    return "";
}

} // namespace lirra
