/*
 * Gives each phase its stored name and each error reason its user-facing sentence. It also decides
 * what a shortcut press or release means in the current phase. The fallback returns after each
 * switch cover values outside the listed enumerators.
 */
#include "core/DictationState.h"

namespace lirra {

std::string_view rawValue(DictationPhase phase)
{
    switch (phase) {
    case DictationPhase::unprepared: return "unprepared";
    case DictationPhase::preparing: return "preparing";
    case DictationPhase::ready: return "ready";
    case DictationPhase::starting: return "starting";
    case DictationPhase::recording: return "recording";
    case DictationPhase::transcribing: return "transcribing";
    case DictationPhase::cleaning: return "cleaning";
    case DictationPhase::inserting: return "inserting";
    case DictationPhase::failed: return "failed";
    }
    return "";
}

std::string DictationError::description() const
{
    switch (reason_) {
    case Reason::notReady: return "Lirra is not ready to record yet.";
    case Reason::noAudio: return "No microphone audio was captured.";
    case Reason::noSpeech: return "No speech could be recognized.";
    }
    return "";
}

std::optional<DictationAction> DictationInteraction::action(ShortcutEvent event, RecordingMode mode, DictationPhase phase)
{
    // Failed counts as idle, so a press after an error starts a new dictation directly.
    const bool idle = phase == DictationPhase::ready || phase == DictationPhase::failed;
    const bool capturing = phase == DictationPhase::starting || phase == DictationPhase::recording;
    if (event == ShortcutEvent::pressed) {
        if (idle)
            return DictationAction::start;
        if (capturing && mode == RecordingMode::toggle)
            return DictationAction::stop;
        // A press in hold mode while capturing is ignored. So is any press during unprepared,
        // preparing, transcribing, cleaning or inserting.
        return std::nullopt;
    }
    // A release stops only in hold mode; in toggle mode, the release that follows the starting
    // press does nothing.
    if (capturing && mode == RecordingMode::hold)
        return DictationAction::stop;
    return std::nullopt;
}

} // namespace lirra
