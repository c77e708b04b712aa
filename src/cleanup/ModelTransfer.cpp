/*
 * Runs one GET through transfer::httpGet and writes the body into the caller's descriptor from the
 * receiver's callbacks. onHeader keeps the latest Content-Range; onBody decides at the first body
 * bytes whether the answer continues, replaces or is refused, then writes under the size bound.
 * run turns the shared TransferState and the transfer's outcome into a Result or an exception.
 */
#include "cleanup/ModelTransfer.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "transfer/HttpGet.h"

namespace lirra::cleanup {

namespace {

struct TransferState {
    const ModelTransfer* transfer = nullptr;
    // Cleared at every status line, so a redirect's range never counts for the final answer.
    std::string contentRange; // of the latest response; redirects bring several
    bool started = false;     // the body of the final answer has begun
    bool accepted = false;    // that body goes into the file
    bool resumed = false;
    std::int64_t fileBytes = 0;
    int writeErrno = 0;
    bool overlong = false;
    bool refused = false; // the answer is not kept and its body not read further
};

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

void onHeader(TransferState& state, std::string_view line)
{
    if (startsWithNoCase(line, "HTTP/"))
        state.contentRange.clear();
    else if (startsWithNoCase(line, "Content-Range:"))
        state.contentRange = std::string(line.substr(14));
}

// "bytes 100-199/200" continues a file of 100 bytes.
bool continuesAt(const std::string& contentRange, std::int64_t offset)
{
    // For offset 100 the value must begin "bytes 100-"; the end and the total are not checked.
    const std::string expected = "bytes " + std::to_string(offset) + "-";
    const auto start = contentRange.find_first_not_of(" \t");
    return start != std::string::npos && contentRange.compare(start, expected.size(), expected) == 0;
}

// Decides, at the first bytes of the final answer, whether they continue or replace the file.
bool beginBody(TransferState& state, long status)
{
    const std::int64_t offset = state.transfer->resumeFrom;
    // A file of 100 bytes and a 206 with "bytes 100-199/200" seeks to 100 with fileBytes 100. A
    // 206 for another range leaves resumed false and is later refused.
    if (status == 206 && offset > 0 && continuesAt(state.contentRange, offset)) {
        state.resumed = true;
        state.fileBytes = offset;
        return ::lseek(state.transfer->descriptor, offset, SEEK_SET) >= 0;
    }
    // The file is untouched; onBody then refuses the answer.
    if (status != 200)
        return true; // not kept: the status decides what happens
    state.fileBytes = 0;
    // A 200 carries the whole file, so earlier bytes are discarded before writing from the start.
    return ::ftruncate(state.transfer->descriptor, 0) == 0 && ::lseek(state.transfer->descriptor, 0, SEEK_SET) == 0;
}

bool writeAll(TransferState& state, const char* data, std::size_t bytes)
{
    std::size_t written = 0;
    // write may write less than asked, so the loop continues; EINTR is retried and any other error
    // is kept for run.
    while (written < bytes) {
        const ssize_t result = ::write(state.transfer->descriptor, data + written, bytes - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            state.writeErrno = errno;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

bool onBody(TransferState& state, long status, const char* data, std::size_t bytes)
{
    if (!state.started) {
        state.started = true;
        if (!beginBody(state, status)) {
            // errno still holds the failure of lseek or ftruncate here.
            state.writeErrno = errno;
            return false;
        }
        state.accepted = status == 200 || (status == 206 && state.resumed);
    }
    if (!state.accepted) {
        // An answer not kept is not read to its end: it may go on without one.
        state.refused = true;
        return false;
    }
    const std::int64_t maximum = state.transfer->maximumBytes;
    // Checked before writing, so the file never passes the bound: with maximum 1000, fileBytes 900
    // and a 200-byte chunk, nothing of the chunk is written.
    if (maximum >= 0 && state.fileBytes + static_cast<std::int64_t>(bytes) > maximum) {
        state.overlong = true;
        return false;
    }
    if (!writeAll(state, data, bytes))
        return false;
    state.fileBytes += static_cast<std::int64_t>(bytes);
    // The count includes the resumed prefix, so it is the file's size rather than this answer's
    // bytes.
    if (state.transfer->onWritten)
        state.transfer->onWritten(state.fileBytes);
    return true;
}

transfer::HttpRequest modelRequest(const ModelTransfer& model)
{
    return {.url = model.url,
            .userAgent = "Lirra/1",
            .range = model.resumeFrom > 0 ? std::to_string(model.resumeFrom) + "-" : std::string(),
            .connectTimeoutSeconds = model.requestTimeoutSeconds,
            .stallSeconds = model.requestTimeoutSeconds,
            .totalSeconds = model.resourceTimeoutSeconds};
}

} // namespace

ModelTransfer::Result ModelTransfer::run(const std::atomic<bool>& cancelled) const
{
    TransferState state;
    state.transfer = this;
    transfer::HttpReceiver receiver;
    receiver.header = [&state](std::string_view line) { onHeader(state, line); };
    receiver.body = [&state](long status, const char* data, std::size_t bytes) { return onBody(state, status, data, bytes); };

    const transfer::HttpResult answer = transfer::httpGet(policy, modelRequest(*this), receiver, cancelled);
    // Cancellation is checked first, so it wins over every other outcome.
    if (answer.failure == transfer::TransferFailure::cancelled)
        throw asio::system_error(asio::error::operation_aborted);
    const bool stopped = answer.failure == transfer::TransferFailure::stoppedByReceiver;
    // A receiver stop with a recorded errno is a write failure, not a transport failure.
    if (stopped && state.writeErrno != 0)
        throw std::system_error(state.writeErrno, std::generic_category(), "Could not write the cleanup model");
    Result result{answer.status, state.resumed, stopped && state.overlong};
    // Cut-off and refused answers return with their status for the caller to judge, since stopping
    // them was the receiver's own choice.
    if (result.overlong || (stopped && state.refused))
        return result;
    if (answer.failure != transfer::TransferFailure::none)
        throw ModelTransferError(answer.reason);
    // An empty 200 answer is an empty file, whatever the file held before.
    if (result.status == 200 && !state.started && ::ftruncate(descriptor, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not write the cleanup model");
    return result;
}

} // namespace lirra::cleanup
