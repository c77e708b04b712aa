#include "audrel/download/HubTransport.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace audrel {

namespace {

std::string_view urlErrorDescription(URLError::Code code)
{
    switch (code) {
    case URLError::Code::timedOut: return "The request timed out.";
    case URLError::Code::cannotConnectToHost: return "Could not connect to the server.";
    case URLError::Code::cannotFindHost: return "A server with that host name could not be found.";
    case URLError::Code::networkConnectionLost: return "The network connection was lost.";
    case URLError::Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case URLError::Code::dnsLookupFailed: return "The DNS lookup failed.";
    case URLError::Code::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLError::Code::resourceUnavailable: return "The requested resource is unavailable.";
    case URLError::Code::serverCertificateUntrusted: return "The certificate for this server is invalid.";
    case URLError::Code::tooManyRedirects: return "Too many HTTP redirects.";
    case URLError::Code::unsupportedURL: return "Unsupported URL.";
    case URLError::Code::dataLengthExceedsMaximum: return "The response is larger than allowed.";
    case URLError::Code::unknown: break;
    }
    return "An unknown network error occurred.";
}

} // namespace

URLError::URLError(Code code) : std::runtime_error(std::string(urlErrorDescription(code))), code_(code) {}

bool URLError::isTransient() const
{
    switch (code_) {
    case Code::timedOut:
    case Code::cannotConnectToHost:
    case Code::cannotFindHost:
    case Code::networkConnectionLost:
    case Code::notConnectedToInternet:
    case Code::dnsLookupFailed:
    case Code::secureConnectionFailed:
    case Code::resourceUnavailable:
        return true;
    default:
        return false;
    }
}

HttpStatusError::HttpStatusError(int status)
    : std::runtime_error("The operation couldn't be completed. (HTTP error " + std::to_string(status) + ".)"),
      code_(status)
{
}

BodyLengthError::BodyLengthError(std::int64_t expected, std::int64_t received)
    : std::runtime_error(received < 0 ? "The server sent more than the listed " + std::to_string(expected) + " bytes."
                                      : "The server sent " + std::to_string(received) + " of the listed " +
                                            std::to_string(expected) + " bytes."),
      expected_(expected), received_(received)
{
}

namespace detail {

namespace {

std::mutex sessionMutex;
std::unique_ptr<HubSession> session;

void initialiseCurl()
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw URLError(URLError::Code::unknown);
}

struct Transfer {
    const std::atomic<bool>* cancelled = nullptr;
    // Memory transfers
    std::string* body = nullptr;
    std::size_t maximumBytes = 0;
    bool tooLarge = false;
    // File transfers
    CURL* handle = nullptr;
    int descriptor = -1;
    int writeErrno = 0;
    std::int64_t written = 0;
    std::int64_t maximumFileBytes = -1;
    bool overlong = false;
    const ByteCallback* onBytes = nullptr;
    curl_off_t reported = 0;
};

std::size_t writeToMemory(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body->size() + bytes > transfer->maximumBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body->append(data, bytes);
    return bytes;
}

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->maximumFileBytes >= 0 &&
        transfer->written + static_cast<std::int64_t>(bytes) > transfer->maximumFileBytes) {
        // Only a successful answer is the file; an error page's length says nothing.
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299) {
            transfer->overlong = true;
            return 0;
        }
    }
    std::size_t written = 0;
    while (written < bytes) {
        const ssize_t result = ::write(transfer->descriptor, data + written, bytes - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            transfer->writeErrno = errno;
            return 0;
        }
        written += static_cast<std::size_t>(result);
    }
    transfer->written += static_cast<std::int64_t>(bytes);
    return bytes;
}

int onTransferProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->cancelled->load())
        return 1;
    // Only real progress is forwarded: libcurl also calls this while nothing arrives.
    if (transfer->onBytes && *transfer->onBytes && received > transfer->reported) {
        transfer->reported = received;
        (*transfer->onBytes)(static_cast<std::int64_t>(received));
    }
    return 0;
}

URLError::Code urlErrorCode(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return URLError::Code::timedOut;
    case CURLE_COULDNT_CONNECT: return URLError::Code::cannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST: return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return URLError::Code::dnsLookupFailed;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLError::Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR: return URLError::Code::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return URLError::Code::serverCertificateUntrusted;
    case CURLE_TOO_MANY_REDIRECTS: return URLError::Code::tooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return URLError::Code::unsupportedURL;
    default: return URLError::Code::unknown;
    }
}

// One GET with every setting the hub needs; returns the final status.
long perform(const HubRequest& request, const HubSession& hub, Transfer& transfer, curl_write_callback write)
{
    initialiseCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw URLError(URLError::Code::unknown);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (request.bearerToken) {
        const std::string header = "Authorization: Bearer " + *request.bearerToken;
        headers.reset(curl_slist_append(nullptr, header.c_str()));
        if (!headers)
            throw std::bad_alloc();
    }

    CURL* handle = curl.get();
    transfer.handle = handle;
    const long timeout = static_cast<long>(request.timeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols(request.url));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    // The per-request timeout bounds each wait (connecting, or the gap between received
    // bytes), never a whole transfer: a large model on a slow line is not a failure.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Lirra-Audrel/1");
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    // Proxies come only from the parsed environment; libcurl must not read it on its own.
    std::string proxy;
    const bool secure = request.url.rfind("https:", 0) == 0;
    if (hub.proxy) {
        const auto& endpoint = secure ? hub.proxy->https : hub.proxy->http;
        if (endpoint)
            proxy = endpoint->host + ":" + std::to_string(endpoint->port);
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty() && !hub.noProxy.empty())
        curl_easy_setopt(handle, CURLOPT_NOPROXY, hub.noProxy.c_str());

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onTransferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl_easy_perform(handle);
    if (transfer.cancelled->load())
        throw asio::system_error(asio::error::operation_aborted);
    if (result == CURLE_WRITE_ERROR && transfer.tooLarge)
        throw URLError(URLError::Code::dataLengthExceedsMaximum);
    if (result == CURLE_WRITE_ERROR && transfer.overlong)
        throw BodyLengthError(transfer.maximumFileBytes, -1);
    if (result == CURLE_WRITE_ERROR && transfer.writeErrno != 0)
        throw std::system_error(transfer.writeErrno, std::generic_category(), "Could not write the downloaded file");
    if (result != CURLE_OK)
        throw URLError(urlErrorCode(result));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

HubSession sharedSession()
{
    std::lock_guard lock(sessionMutex);
    if (!session) {
        auto created = std::make_unique<HubSession>();
        created->proxy = ModelRegistry::configureProxySettings();
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* value = std::getenv(name); value && *value) {
                created->noProxy = value;
                break;
            }
        }
        session = std::move(created);
    }
    return *session;
}

void resetSharedSession()
{
    std::lock_guard lock(sessionMutex);
    session.reset();
}

HubResponse fetchToMemory(const HubRequest& request, const HubSession& hub, const std::atomic<bool>& cancelled,
                          std::size_t maximumBytes)
{
    HubResponse response;
    Transfer transfer;
    transfer.cancelled = &cancelled;
    transfer.body = &response.body;
    transfer.maximumBytes = maximumBytes;
    response.status = perform(request, hub, transfer, &writeToMemory);
    return response;
}

FileResponse fetchToFile(const HubRequest& request, const HubSession& hub, int descriptor, std::int64_t maximumBytes,
                         const ByteCallback& onBytes, const std::atomic<bool>& cancelled)
{
    Transfer transfer;
    transfer.cancelled = &cancelled;
    transfer.descriptor = descriptor;
    transfer.maximumFileBytes = maximumBytes;
    transfer.onBytes = &onBytes;
    const long status = perform(request, hub, transfer, &writeToFile);
    return FileResponse{status, transfer.written};
}

const char* redirectProtocols(std::string_view url)
{
    const bool secure = url.size() >= 6 && strncasecmp(url.data(), "https:", 6) == 0;
    return secure ? "https" : "http,https";
}

std::optional<std::string> accessToken()
{
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        const std::string_view token(value);
        const bool printable = std::none_of(token.begin(), token.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (printable)
            return std::string(token);
    }
    return std::nullopt;
}

std::string percentEncodePath(std::string_view path)
{
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alphanumeric || allowed.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace detail

} // namespace audrel
