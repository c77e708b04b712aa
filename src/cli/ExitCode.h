#pragma once

#include <stdexcept>
#include <string>

namespace lirra::cli {

// Each kind of failure has its own exit status, so scripts can tell them apart.
enum class ExitCode : int {
    success = 0,
    failure = 1,          // recognition or another step failed
    usage = 2,            // unknown command or option, missing argument
    unknownModel = 3,     // a model name Lirra does not know
    unreadableAudio = 4,  // a file that is missing, unreadable or not audio
    noSpeech = 5,         // the recording held nothing to transcribe
    modelUnavailable = 6, // the model is not on disk and cannot be fetched (offline, network, bad folder)
    cleanupModelMissing = 7,  // no cleanup model downloaded
    cleanupModelInvalid = 8,  // the downloaded cleanup model has the wrong size or digest
    cleanupModelUnusable = 9, // llama.cpp cannot load the cleanup model
};

// Ends a command: the one-line message goes to stderr after "lirra-cli: ".
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

} // namespace lirra::cli
