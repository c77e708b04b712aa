/*
 * Declares the dictation phases, the snapshot holding everything an observer sees, the errors a
 * dictation can end with, and the rule that maps shortcut edges to start or stop. The snapshot's
 * defaulted equality compares every field, including the optional transcripts and progress.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "core/ModelPreparationProgress.h"
#include "core/RecordingMode.h"
#include "core/ShortcutEvent.h"
#include "core/TextInsertionResult.h"

namespace lirra {

enum class DictationPhase { unprepared, preparing, ready, starting, recording, transcribing, cleaning, inserting, failed };

std::string_view rawValue(DictationPhase phase);

// The session's whole observable state, published after every change.
struct DictationSnapshot {
    DictationPhase phase = DictationPhase::unprepared;
    std::optional<ModelPreparationProgress> modelPreparation;
    std::optional<std::string> lastTranscript;
    std::optional<std::string> originalTranscript;
    std::string liveTranscript;
    std::optional<TextInsertionResult> insertionResult;
    std::optional<std::string> errorMessage;

    // The starting state: unprepared, with no progress, transcripts, result or error, and an empty
    // live transcript.
    static DictationSnapshot initial() { return {}; }

    friend bool operator==(const DictationSnapshot&, const DictationSnapshot&) = default;
};

class DictationError : public Error {
public:
    // Each reason maps to one fixed sentence in description(), which Error::what() also returns.
    enum class Reason { notReady, noAudio, noSpeech };

    explicit DictationError(Reason reason) : reason_(reason) {}
    Reason reason() const { return reason_; }
    std::string description() const override;

private:
    Reason reason_;
};

enum class DictationAction { start, stop };

// Maps a shortcut edge, the recording mode and the phase to what the session should do.
struct DictationInteraction {
    static std::optional<DictationAction> action(ShortcutEvent event, RecordingMode mode, DictationPhase phase);
};

} // namespace lirra
