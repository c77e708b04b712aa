/*
 * Named constructors for each kind of download error. Each builds its message from a fixed text
 * plus hub-supplied text passed through printablePath, so the message is escaped and capped. The
 * unescaped values are kept in fields for callers to read.
 */
#include "audrel/download/HuggingFaceDownloadError.h"

#include "audrel/download/HubText.h"

namespace audrel {

HuggingFaceDownloadError HuggingFaceDownloadError::rateLimited(int statusCode, std::string message)
{
    // The message shows an escaped, capped copy, while message_ keeps the original text.
    HuggingFaceDownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + detail::printablePath(message));
    error.statusCode_ = statusCode;
    error.message_ = std::move(message);
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::downloadFailed(std::string path, std::exception_ptr underlying)
{
    // An exception not derived from std::exception keeps this default reason.
    std::string reason = "An unknown error occurred.";
    try {
        // Rethrowing is the only way to reach the stored exception's message; the pointer itself
        // is kept as underlying_.
        std::rethrow_exception(underlying);
    } catch (const std::exception& failure) {
        reason = failure.what();
    } catch (...) {
    }
    HuggingFaceDownloadError error(Kind::downloadFailed, "Failed to download " + detail::printablePath(path) + ": " + reason);
    error.path_ = std::move(path);
    error.underlying_ = underlying;
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::modelNotFound(std::string path)
{
    HuggingFaceDownloadError error(Kind::modelNotFound, "Model file not found: " + detail::printablePath(path));
    error.path_ = std::move(path);
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::htmlErrorResponse(std::string path, std::string snippet)
{
    // Both path and snippet are escaped, and each is capped at 200 bytes of its original.
    HuggingFaceDownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " +
                                                                detail::printablePath(path) +
                                                                " (rate limit or server issue): " + detail::printablePath(snippet));
    error.path_ = std::move(path);
    error.snippet_ = std::move(snippet);
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse()
{
    // This kind carries no path or other hub text, only the fixed message.
    return HuggingFaceDownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

HuggingFaceDownloadError HuggingFaceDownloadError::unsafePath(std::string path)
{
    HuggingFaceDownloadError error(Kind::unsafePath, "Refused a file path from Hugging Face that would be written outside "
                                                     "the model folder: " + detail::printablePath(path));
    error.path_ = std::move(path);
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::repositoryNotFound(std::string repository)
{
    HuggingFaceDownloadError error(Kind::repositoryNotFound, "Model repository not found on Hugging Face: " +
                                                                 detail::printablePath(repository));
    error.path_ = std::move(repository);
    return error;
}

} // namespace audrel
