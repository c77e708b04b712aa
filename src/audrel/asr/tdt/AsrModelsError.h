#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace audrel {

// Why the TDT model set could not be found, downloaded or opened; what() is the fixed,
// user-facing description.
class AsrModelsError : public std::runtime_error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location);
    static AsrModelsError downloadFailed(const std::string& message);
    static AsrModelsError loadingFailed(const std::string& message);
    static AsrModelsError modelCompilationFailed(const std::string& message);

    Case errorCase() const { return case_; }
    // The name of modelNotFound, the message of the other cases.
    const std::string& payload() const { return payload_; }
    const std::filesystem::path& location() const { return location_; }
    std::string description() const { return what(); }

private:
    AsrModelsError(Case errorCase, const std::string& description, std::string payload,
        std::filesystem::path location = {});

    Case case_;
    std::string payload_;
    std::filesystem::path location_;
};

} // namespace audrel
