#include "cleanup/ModelTransfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

namespace lirra::cleanup {

namespace {

struct TransferState {
    const ModelTransfer* transfer = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    CURL* handle = nullptr;
    std::string contentRange; // of the latest response; redirects bring several
    bool started = false;     // the body of the final answer has begun
    bool accepted = false;    // that body goes into the file
    bool resumed = false;
    std::int64_t fileBytes = 0;
    int writeErrno = 0;
    bool overlong = false;
    bool refused = false; // the answer is not kept and its body not read further
};

void initialiseCurl()
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw ModelTransferError("libcurl could not be initialised");
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const std::string_view line(data, size * count);
    if (startsWithNoCase(line, "HTTP/"))
        state->contentRange.clear();
    else if (startsWithNoCase(line, "Content-Range:"))
        state->contentRange = std::string(line.substr(14));
    return size * count;
}

// "bytes 100-199/200" continues a file of 100 bytes.
bool continuesAt(const std::string& contentRange, std::int64_t offset)
{
    const std::string expected = "bytes " + std::to_string(offset) + "-";
    const auto start = contentRange.find_first_not_of(" \t");
    return start != std::string::npos && contentRange.compare(start, expected.size(), expected) == 0;
}

// Decides, at the first bytes of the final answer, whether they continue or replace the file.
bool beginBody(TransferState& state)
{
    long status = 0;
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
    const std::int64_t offset = state.transfer->resumeFrom;
    if (status == 206 && offset > 0 && continuesAt(state.contentRange, offset)) {
        state.resumed = true;
        state.fileBytes = offset;
        return ::lseek(state.transfer->descriptor, offset, SEEK_SET) >= 0;
    }
    if (status != 200)
        return true; // not kept: the status decides what happens
    state.fileBytes = 0;
    return ::ftruncate(state.transfer->descriptor, 0) == 0 && ::lseek(state.transfer->descriptor, 0, SEEK_SET) == 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const std::size_t bytes = size * count;
    if (!state->started) {
        state->started = true;
        long status = 0;
        curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
        state->accepted = status == 200 || status == 206;
        if (!beginBody(*state)) {
            state->writeErrno = errno;
            return 0;
        }
        state->accepted = state->accepted && (status == 200 || state->resumed);
    }
    if (!state->accepted) {
        // An answer not kept is not read to its end: it may go on without one.
        state->refused = true;
        return 0;
    }
    const std::int64_t maximum = state->transfer->maximumBytes;
    if (maximum >= 0 && state->fileBytes + static_cast<std::int64_t>(bytes) > maximum) {
        state->overlong = true;
        return 0;
    }
    std::size_t written = 0;
    while (written < bytes) {
        const ssize_t result = ::write(state->transfer->descriptor, data + written, bytes - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            state->writeErrno = errno;
            return 0;
        }
        written += static_cast<std::size_t>(result);
    }
    state->fileBytes += static_cast<std::int64_t>(bytes);
    if (state->transfer->onWritten)
        state->transfer->onWritten(state->fileBytes);
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<TransferState*>(user)->cancelled->load() ? 1 : 0;
}

} // namespace

ModelTransfer::Result ModelTransfer::run(const std::atomic<bool>& cancelled) const
{
    initialiseCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw ModelTransferError("libcurl could not start a transfer");
    TransferState state;
    state.transfer = this;
    state.cancelled = &cancelled;
    state.handle = curl.get();

    CURL* handle = curl.get();
    const std::string range = std::to_string(resumeFrom) + "-";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, requestTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, requestTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, resourceTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Lirra/1");
    if (resumeFrom > 0)
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);

    const CURLcode code = curl_easy_perform(handle);
    if (cancelled.load())
        throw asio::system_error(asio::error::operation_aborted);
    if (code == CURLE_WRITE_ERROR && state.writeErrno != 0)
        throw std::system_error(state.writeErrno, std::generic_category(), "Could not write the cleanup model");
    Result result;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    result.resumed = state.resumed;
    result.overlong = code == CURLE_WRITE_ERROR && state.overlong;
    if (result.overlong || (code == CURLE_WRITE_ERROR && state.refused))
        return result;
    if (code != CURLE_OK)
        throw ModelTransferError(curl_easy_strerror(code));
    // An empty 200 answer is an empty file, whatever the file held before.
    if (result.status == 200 && !state.started && ::ftruncate(descriptor, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not write the cleanup model");
    return result;
}

} // namespace lirra::cleanup
