/*
 * Runs one blocking HTTP GET on a libcurl easy handle and reports how it ended as an HttpResult.
 * httpGet refuses an offline policy, initialises libcurl once per process, and sets up the handle
 * through proxyFor and configure. It points the header, body and progress callbacks at a single
 * Exchange on its stack, which carries the receiver, the cancel flag and what the callbacks
 * learned. After curl_easy_perform, it turns the CURLcode into a TransferFailure, checking
 * cancellation and a receiver's stop before the general mapping in failureOf.
 */
#include "transfer/HttpGet.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <new>
#include <string>

#include "transfer/NetworkDisabledError.h"

namespace lirra::transfer {

namespace {

// Shared by the three callbacks through their user pointer; it lives only for the one perform
// call. stopped tells a receiver's refusal apart from other write errors, and reported is the
// largest byte count already passed to progress.
struct Exchange {
    const HttpReceiver* receiver = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    CURL* handle = nullptr;
    bool stopped = false;
    curl_off_t reported = 0;
};

bool initialiseCurl()
{
    // A function-local static, so curl_global_init runs once even with concurrent callers; a
    // failure is remembered and never retried.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    const auto* exchange = static_cast<Exchange*>(user);
    if (exchange->receiver->header)
        exchange->receiver->header(std::string_view(data, size * count));
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    long status = 0;
    // The status is read from the handle on every piece rather than stored, so each call reports
    // the answer whose body is being written.
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!exchange->receiver->body(status, data, size * count)) {
        exchange->stopped = true;
        // Returning fewer bytes than were given makes libcurl abort with CURLE_WRITE_ERROR; the
        // flag lets httpGet report stoppedByReceiver instead of a plain write error.
        return 0;
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* exchange = static_cast<Exchange*>(user);
    // A nonzero return makes libcurl abort the transfer; httpGet then reports cancelled because it
    // checks the flag before anything else.
    if (exchange->cancelled->load())
        return 1;
    // Only real progress is passed on: libcurl also calls this while nothing arrives.
    if (exchange->receiver->progress && received > exchange->reported) {
        exchange->reported = received;
        exchange->receiver->progress(static_cast<std::int64_t>(received));
    }
    return 0;
}

// Codes not listed here become other; for example, CURLE_HTTP2_STREAM counts as connectionLost.
TransferFailure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return TransferFailure::none;
    case CURLE_OPERATION_TIMEDOUT: return TransferFailure::timedOut;
    case CURLE_COULDNT_CONNECT: return TransferFailure::cannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST: return TransferFailure::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return TransferFailure::proxyNotFound;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TransferFailure::connectionLost;
    case CURLE_SSL_CONNECT_ERROR: return TransferFailure::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return TransferFailure::certificateUntrusted;
    case CURLE_TOO_MANY_REDIRECTS: return TransferFailure::tooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TransferFailure::unsupportedURL;
    case CURLE_HTTP_RETURNED_ERROR: return TransferFailure::errorStatus;
    default: return TransferFailure::other;
    }
}

// Proxies come from the policy alone; an empty one turns libcurl's reading of the environment off.
std::string proxyFor(const NetworkPolicy& policy, const std::string& url)
{
    if (!policy.proxy)
        return {};
    const bool secure = url.size() >= 6 && strncasecmp(url.c_str(), "https:", 6) == 0;
    const auto& endpoint = secure ? policy.proxy->https : policy.proxy->http;
    return endpoint ? endpoint->host + ":" + std::to_string(endpoint->port) : std::string();
}

void configure(CURL* handle, const NetworkPolicy& policy, const HttpRequest& request, const std::string& proxy)
{
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals, which a process with several threads needs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols(request.url));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.maximumRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    // One byte per second for stallSeconds means the transfer ends only after stallSeconds with no
    // byte at all, and failureOf reports that as timedOut.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.totalSeconds);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, request.failOnErrorStatus ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (!request.range.empty())
        curl_easy_setopt(handle, CURLOPT_RANGE, request.range.c_str());
    // Set even when empty, because an empty proxy string is what stops libcurl from taking proxies
    // from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty() && !policy.noProxy.empty())
        curl_easy_setopt(handle, CURLOPT_NOPROXY, policy.noProxy.c_str());
}

} // namespace

HttpResult httpGet(const NetworkPolicy& policy, const HttpRequest& request, const HttpReceiver& receiver,
                   const std::atomic<bool>& cancelled)
{
    if (policy.offline)
        throw NetworkDisabledError(request.url);
    if (!initialiseCurl())
        return HttpResult{0, TransferFailure::other, "libcurl could not be initialised"};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return HttpResult{0, TransferFailure::other, "libcurl could not start a transfer"};
    // The header list must outlive curl_easy_perform, because libcurl keeps a pointer to it rather
    // than a copy.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (request.bearerToken) {
        const std::string header = "Authorization: Bearer " + *request.bearerToken;
        headers.reset(curl_slist_append(nullptr, header.c_str()));
        if (!headers)
            throw std::bad_alloc();
    }

    CURL* handle = curl.get();
    Exchange exchange{&receiver, &cancelled, handle};
    const std::string proxy = proxyFor(policy, request.url);
    configure(handle, policy, request, proxy);
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    // Without turning progress on, onProgress never runs and a set cancel flag would go unnoticed
    // until the transfer ended.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);

    const CURLcode code = curl_easy_perform(handle);
    HttpResult result;
    // Read even on failure, so a transfer that got no answer keeps status 0.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    if (code == CURLE_OK)
        return result;
    result.reason = curl_easy_strerror(code);
    // Cancellation is checked first, since an abort from onProgress comes back as its own libcurl
    // error that failureOf would map to other.
    if (cancelled.load())
        result.failure = TransferFailure::cancelled;
    else if (code == CURLE_WRITE_ERROR && exchange.stopped)
        result.failure = TransferFailure::stoppedByReceiver;
    else
        result.failure = failureOf(code);
    return result;
}

const char* redirectProtocols(std::string_view url)
{
    const bool secure = url.size() >= 6 && strncasecmp(url.data(), "https:", 6) == 0;
    return secure ? "https" : "http,https";
}

} // namespace lirra::transfer
