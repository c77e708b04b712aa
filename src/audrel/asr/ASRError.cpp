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

ASRError ASRError::modelLoadFailed() { return ASRError(Case::modelLoadFailed, "Failed to load Parakeet CoreML models."); }

ASRError ASRError::modelCompilationFailed()
{
    return ASRError(Case::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

} // namespace audrel
