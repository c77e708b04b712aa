#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "cli/CommandLine.h"
#include "core/DictationDependencies.h"

namespace lirra::cli {

// Where a command-line dictation hears from, and when its shortcut is let go: --audio FILE
// plays the file in real time and lets go at its end; otherwise the microphone records for
// --seconds N or until Enter.
struct DictationInput {
    std::shared_ptr<AudioRecording> recorder;
    // Returns when the shortcut is let go.
    std::function<void()> hold;

    static constexpr const char* audioOption = "audio";

    // An unreadable file is an unreadableAudio CommandFailure; --audio with --seconds a usage one.
    static DictationInput from(const CommandLine& line, std::FILE* err);
};

} // namespace lirra::cli
