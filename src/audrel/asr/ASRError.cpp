/*
 * Builds each ASRError case with its user-facing text and payload. Every factory goes through the
 * private constructor, which hands the description to runtime_error and stores the case, payload
 * and location. The fixed-text cases leave payload and location empty.
 */
#include "audrel/asr/ASRError.h"

#include <utility>

namespace audrel {

ASRError::ASRError(Case errorCase, const std::string& description, std::string payload, std::filesystem::path location)
    : std::runtime_error(description)
    , case_(errorCase)
    , payload_(std::move(payload))
    , location_(std::move(location))
{
}

ASRError ASRError::processingFailed(const std::string& message)
{
    // The prefix goes only into what(); payload keeps the bare message, so equality compares the
    // message and not the wording around it.
    return ASRError(Case::processingFailed, "ASR processing failed: " + message, message);
}

ASRError ASRError::unsupportedPlatform(const std::string& message)
{
    return ASRError(Case::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(const std::string& underlyingDescription)
{
    return ASRError(Case::streamingConversionFailed, "Streaming audio conversion failed: " + underlyingDescription,
        underlyingDescription);
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& location, const std::string& underlyingDescription)
{
    // The path appears in the text and is also kept in location, so failures on two different
    // files never compare equal.
    return ASRError(Case::fileAccessFailed,
        "Failed to access audio file at " + location.string() + ": " + underlyingDescription, underlyingDescription,
        location);
}

ASRError ASRError::notInitialized()
{
    return ASRError(Case::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData()
{
    return ASRError(Case::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed()
{
    return ASRError(Case::modelLoadFailed, "The Parakeet model files could not be opened. Prepare the model again with "
                                           "'lirra-cli models prepare MODEL' to replace damaged files.");
}

ASRError ASRError::modelCompilationFailed()
{
    return ASRError(Case::modelCompilationFailed,
                    "The Parakeet model files could not be opened, even after downloading them again. Check the free "
                    "space and permissions of the models folder, then try again.");
}

} // namespace audrel
