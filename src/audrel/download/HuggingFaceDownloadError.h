#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace audrel {

// A failure of the model hub: its answers, its listing or a file it should have.
class HuggingFaceDownloadError : public std::runtime_error {
public:
    enum class Kind { rateLimited, downloadFailed, modelNotFound, htmlErrorResponse, invalidResponse, unsafePath,
                      repositoryNotFound };

    static HuggingFaceDownloadError rateLimited(int statusCode, std::string message);
    static HuggingFaceDownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static HuggingFaceDownloadError modelNotFound(std::string path);
    static HuggingFaceDownloadError htmlErrorResponse(std::string path, std::string snippet);
    static HuggingFaceDownloadError invalidResponse();
    // A listed path that would land outside the repository folder.
    static HuggingFaceDownloadError unsafePath(std::string path);
    // The hub knows no repository of that id (its listing answers 404).
    static HuggingFaceDownloadError repositoryNotFound(std::string repository);

    Kind kind() const { return kind_; }
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    const std::string& snippet() const { return snippet_; }
    std::exception_ptr underlying() const { return underlying_; }
    std::string description() const { return what(); }

private:
    HuggingFaceDownloadError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::string snippet_;
    std::exception_ptr underlying_;
};

} // namespace audrel
