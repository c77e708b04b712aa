#include "updates/FeedTransfer.h"

#include <cstdio>
#include <functional>
#include <memory>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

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
    const std::atomic<bool>* stop = nullptr;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& sink = *static_cast<Sink*>(context);
    const std::size_t bytes = size * count;
    sink.received += bytes;
    if (sink.received > sink.limit || !sink.write(data, bytes))
        return 0; // ends the transfer
    return bytes;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Sink*>(context)->stop->load() ? 1 : 0;
}

// `tooLarge` is the failure for a body over the limit.
void transfer(const std::string& url, const std::string& userAgent, Sink& sink, UpdaterError::Kind failure,
              UpdaterError::Kind tooLarge)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw UpdaterError(failure, "curl_easy_init");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, maximumRedirects);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK && sink.received > sink.limit)
        throw UpdaterError(tooLarge, url + ": more than " + std::to_string(sink.limit) + " bytes");
    if (result != CURLE_OK)
        throw UpdaterError(failure, url + ": " + curl_easy_strerror(result));
}

} // namespace

std::string FeedTransfer::fetch(const std::string& url, std::uint64_t limit) const
{
    std::string body;
    Sink sink { .write = [&body](const char* data, std::size_t size) {
                   body.append(data, size);
                   return true;
               },
                .limit = limit,
                .stop = &stop_ };
    transfer(url, userAgent_, sink, UpdaterError::Kind::feedUnreachable, UpdaterError::Kind::feedUnreadable);
    return body;
}

void FeedTransfer::download(const std::string& url, const std::filesystem::path& file, std::uint64_t limit) const
{
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw UpdaterError(UpdaterError::Kind::notWritable, file.string());
    std::unique_ptr<int, void (*)(int*)> closer(new int(descriptor), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    Sink sink { .write = [descriptor](const char* data, std::size_t size) {
                   while (size > 0) {
                       const ssize_t written = ::write(descriptor, data, size);
                       if (written <= 0)
                           return false;
                       data += written;
                       size -= static_cast<std::size_t>(written);
                   }
                   return true;
               },
                .limit = limit,
                .stop = &stop_ };
    transfer(url, userAgent_, sink, UpdaterError::Kind::downloadFailed, UpdaterError::Kind::wrongLength);
}

} // namespace lirra::updates
