#pragma once

#include <optional>
#include <string>

#include "core/DictationState.h"

namespace lirra {

// Progress of the practice step. A first dictation with preview delivery proves that shortcut,
// microphone and model work; an optional second one with real delivery, after testInsertion(),
// proves that typing into other applications works, and the user confirms it.
struct SetupProgress {
    enum class Stage { practice, insertion, complete };

    Stage stage = Stage::practice;
    bool shortcutDetected = false;
    bool audioDetected = false;
    std::optional<std::string> transcript;
    bool pasteAttempted = false;
    bool insertionVerified = false;

    bool canTestInsertion() const;
    void detectedShortcut();
    void detectedAudio();
    // Only snapshots back in the ready phase count.
    void received(const DictationSnapshot& snapshot);
    void testInsertion();
    void confirmInsertion();
    // Completes the practice without the insertion test.
    void confirmPractice();

    friend bool operator==(const SetupProgress&, const SetupProgress&) = default;
};

} // namespace lirra
