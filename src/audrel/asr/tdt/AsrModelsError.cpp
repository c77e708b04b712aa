/*
 * Builds AsrModelsError values: each factory picks a case, puts a fixed prefix before the message
 * to form the what() text, and keeps the bare message as payload. modelNotFound instead keeps the
 * model name as payload and is the only case that sets a location; the others leave it empty.
 */
#include "audrel/asr/tdt/AsrModelsError.h"

#include <utility>

namespace audrel {

AsrModelsError::AsrModelsError(Case errorCase, const std::string& description, std::string payload,
    std::filesystem::path location)
    : std::runtime_error(description)
    , case_(errorCase)
    , payload_(std::move(payload))
    , location_(std::move(location))
{
}

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const std::filesystem::path& location)
{
    return AsrModelsError(Case::modelNotFound, "ASR model '" + name + "' not found at: " + location.string(), name,
        location);
}

AsrModelsError AsrModelsError::downloadFailed(const std::string& message)
{
    return AsrModelsError(Case::downloadFailed, "Failed to download ASR models: " + message, message);
}

AsrModelsError AsrModelsError::loadingFailed(const std::string& message)
{
    return AsrModelsError(Case::loadingFailed, "Failed to load ASR models: " + message, message);
}

AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& message)
{
    // The advice to delete and re-download is added to the description only; payload keeps the
    // bare message.
    return AsrModelsError(Case::modelCompilationFailed,
        "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.", message);
}

} // namespace audrel
