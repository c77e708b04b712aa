/*
 * Fetches feeds and archives with transfer::httpGet, streaming each body through a Sink that
 * counts bytes and passes them to a writer: fetch appends them to a string, and download writes
 * them to a file. fetchInto builds the request and turns a disabled network into UpdaterError
 * offline. It maps a failed transfer to the caller's two error kinds, telling a body that outgrew
 * its limit apart from any other failure.
 */
#include "updates/FeedTransfer.h"

#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "transfer/HttpGet.h"
#include "transfer/NetworkDisabledError.h"
#include "updates/UpdaterError.h"

namespace lirra::updates {

namespace {

constexpr long connectTimeoutSeconds = 20;
// A transfer slower than one byte a second for this long has stalled.
constexpr long stallSeconds = 30;
constexpr long maximumRedirects = 5;

struct Sink {
    std::function<bool(const char*, std::size_t)> write;
    std::uint64_t received = 0;
    std::uint64_t limit = 0;

    // The chunk is counted before the check. With a limit of 100, chunks of 60 and then 50 reach
    // 110, so the second chunk is refused and never reaches the writer.
    bool receive(const char* data, std::size_t bytes)
    {
        received += bytes;
        return received <= limit && write(data, bytes); // false ends the transfer
    }
};

// `tooLarge` is the failure for a body over the limit.
void fetchInto(const transfer::NetworkPolicy& policy, const std::string& url, const std::string& userAgent, Sink& sink,
              const std::atomic<bool>& stop, UpdaterError::Kind failure, UpdaterError::Kind tooLarge)
{
    const transfer::HttpRequest request{.url = url,
                                        .userAgent = userAgent,
                                        .connectTimeoutSeconds = connectTimeoutSeconds,
                                        .stallSeconds = stallSeconds,
                                        .maximumRedirects = maximumRedirects,
                                        .failOnErrorStatus = true};
    transfer::HttpReceiver receiver;
    receiver.body = [&sink](long, const char* data, std::size_t bytes) { return sink.receive(data, bytes); };
    transfer::HttpResult result;
    try {
        result = transfer::httpGet(policy, request, receiver, stop);
    } catch (const transfer::NetworkDisabledError&) {
        throw UpdaterError(UpdaterError::Kind::offline);
    }
    // Because received includes the refused chunk, received is above the limit only when the limit
    // stopped the transfer. That separates tooLarge from a network, status or writer failure.
    if (result.failure != transfer::TransferFailure::none && sink.received > sink.limit)
        throw UpdaterError(tooLarge, url + ": more than " + std::to_string(sink.limit) + " bytes");
    if (result.failure != transfer::TransferFailure::none)
        throw UpdaterError(failure, url + ": " + result.reason);
}

} // namespace

std::string FeedTransfer::fetch(const std::string& url, std::uint64_t limit) const
{
    std::string body;
    Sink sink { .write = [&body](const char* data, std::size_t size) {
                   body.append(data, size);
                   return true;
               },
                .limit = limit };
    fetchInto(policy_, url, userAgent_, sink, stop_, UpdaterError::Kind::feedUnreachable, UpdaterError::Kind::feedUnreadable);
    return body;
}

void FeedTransfer::download(const std::string& url, const std::filesystem::path& file, std::uint64_t limit) const
{
    // O_TRUNC empties any file left by an earlier attempt, and O_CLOEXEC keeps the descriptor out
    // of programs this process starts.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw UpdaterError(UpdaterError::Kind::notWritable, file.string());
    // Closes the descriptor on every way out, including the UpdaterError that fetchInto throws.
    std::unique_ptr<int, void (*)(int*)> closer(new int(descriptor), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    Sink sink { .write = [descriptor](const char* data, std::size_t size) {
                   // A write may take only part of a chunk, so the loop repeats until the chunk is
                   // all written. An error or a zero-byte write returns false, which ends the
                   // transfer; since received is still within the limit, it is reported as
                   // downloadFailed.
                   while (size > 0) {
                       const ssize_t written = ::write(descriptor, data, size);
                       if (written <= 0)
                           return false;
                       data += written;
                       size -= static_cast<std::size_t>(written);
                   }
                   return true;
               },
                .limit = limit };
    fetchInto(policy_, url, userAgent_, sink, stop_, UpdaterError::Kind::downloadFailed, UpdaterError::Kind::wrongLength);
}

} // namespace lirra::updates
