#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace audrel {

// The engine's error: a tagged variant whose what() is the fixed, user-facing description.
class ASRError : public std::runtime_error {
public:
    enum class Case {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    // The underlying error is carried by its description.
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& location, const std::string& underlyingDescription);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Case errorCase() const { return case_; }
    // The message of processingFailed / unsupportedPlatform, the underlying description of the
    // two wrapping cases, empty otherwise.
    const std::string& payload() const { return payload_; }
    const std::filesystem::path& location() const { return location_; }
    std::string description() const { return what(); }

    bool operator==(const ASRError& other) const
    {
        return case_ == other.case_ && payload_ == other.payload_ && location_ == other.location_;
    }

private:
    ASRError(Case errorCase, const std::string& description, std::string payload = {},
        std::filesystem::path location = {});

    Case case_;
    std::string payload_;
    std::filesystem::path location_;
};

} // namespace audrel
