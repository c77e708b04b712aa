/*
 * Runs hub GETs through the lirra transfer client. Transfer failures map onto URLError codes with
 * fixed messages. perform turns a cancellation into asio's operation_aborted and other failures
 * into URLError, and returns the status when the receiver stopped the transfer. fetchToMemory
 * collects a bounded body in a string. fetchToFile streams into a descriptor through FileSink,
 * which holds successful bodies to the listed size and records write errors; both read their
 * receiver's stop reason only after the transfer returns.
 */
#include "audrel/download/HubTransport.h"

#include <unistd.h>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "transfer/HttpGet.h"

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
    // Reached for `unknown` and for any value outside the listed codes.
    return "An unknown network error occurred.";
}

} // namespace

URLError::URLError(Code code) : std::runtime_error(std::string(urlErrorDescription(code))), code_(code) {}

bool URLError::isTransient() const
{
    // Eight codes count as transient; certificate, redirect, URL, body-length and unknown failures
    // do not.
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

// E.g. (100, 40) reads "The server sent 40 of the listed 100 bytes."
BodyLengthError::BodyLengthError(std::int64_t expected, std::int64_t received)
    : std::runtime_error(received < 0 ? "The server sent more than the listed " + std::to_string(expected) + " bytes."
                                      : "The server sent " + std::to_string(received) + " of the listed " +
                                            std::to_string(expected) + " bytes."),
      expected_(expected), received_(received)
{
}

namespace detail {

namespace {

// A file body goes into the partial file; the listed size bounds it.
struct FileSink {
    int descriptor = -1;
    std::int64_t maximumBytes = -1;
    std::int64_t written = 0;
    int writeErrno = 0;
    bool overlong = false;

    bool write(long status, const char* data, std::size_t bytes)
    {
        // Only a successful answer is the file; an error page's length says nothing.
        const bool successful = status >= 200 && status <= 299;
        // E.g. limit 100, written 90, chunk of 20: the whole chunk is refused and nothing from it
        // is written.
        if (successful && maximumBytes >= 0 && written + static_cast<std::int64_t>(bytes) > maximumBytes) {
            overlong = true;
            return false;
        }
        std::size_t done = 0;
        // write() may take fewer bytes than asked, so the loop continues from where it stopped,
        // and retries calls interrupted by a signal.
        while (done < bytes) {
            const ssize_t result = ::write(descriptor, data + done, bytes - done);
            if (result < 0) {
                if (errno == EINTR)
                    continue;
                writeErrno = errno;
                return false;
            }
            done += static_cast<std::size_t>(result);
        }
        // Counted only after the whole chunk reached the descriptor.
        written += static_cast<std::int64_t>(bytes);
        return true;
    }
};

URLError::Code urlErrorCode(lirra::transfer::TransferFailure failure)
{
    using lirra::transfer::TransferFailure;
    switch (failure) {
    case TransferFailure::timedOut: return URLError::Code::timedOut;
    case TransferFailure::cannotConnectToHost: return URLError::Code::cannotConnectToHost;
    case TransferFailure::cannotFindHost: return URLError::Code::cannotFindHost;
    // A missing proxy is reported as a DNS lookup failure, which isTransient treats as retryable.
    case TransferFailure::proxyNotFound: return URLError::Code::dnsLookupFailed;
    case TransferFailure::connectionLost: return URLError::Code::networkConnectionLost;
    case TransferFailure::secureConnectionFailed: return URLError::Code::secureConnectionFailed;
    case TransferFailure::certificateUntrusted: return URLError::Code::serverCertificateUntrusted;
    case TransferFailure::tooManyRedirects: return URLError::Code::tooManyRedirects;
    case TransferFailure::unsupportedURL: return URLError::Code::unsupportedURL;
    default: return URLError::Code::unknown;
    }
}

lirra::transfer::HttpRequest hubRequest(const HubRequest& request)
{
    // The per-request timeout bounds each wait (connecting, or the gap between received
    // bytes), never a whole transfer: a large model on a slow line is not a failure.
    const long timeout = static_cast<long>(request.timeoutSeconds);
    return {.url = request.url,
            .userAgent = "Lirra-Audrel/1",
            .bearerToken = request.bearerToken,
            .connectTimeoutSeconds = timeout,
            .stallSeconds = timeout};
}

// One GET of the hub; returns the final status. A stop the receiver asked for is its to explain.
long perform(const HubRequest& request, const lirra::transfer::NetworkPolicy& hub,
             const lirra::transfer::HttpReceiver& receiver, const std::atomic<bool>& cancelled)
{
    using lirra::transfer::TransferFailure;
    const lirra::transfer::HttpResult result = lirra::transfer::httpGet(hub, hubRequest(request), receiver, cancelled);
    // Checked before the other failures, so a cancelled transfer never becomes a URLError.
    if (result.failure == TransferFailure::cancelled)
        throw asio::system_error(asio::error::operation_aborted);
    if (result.failure != TransferFailure::none && result.failure != TransferFailure::stoppedByReceiver)
        throw URLError(urlErrorCode(result.failure));
    return result.status;
}

} // namespace

HubResponse fetchToMemory(const HubRequest& request, const lirra::transfer::NetworkPolicy& hub,
                          const std::atomic<bool>& cancelled, std::size_t maximumBytes)
{
    HubResponse response;
    bool tooLarge = false;
    lirra::transfer::HttpReceiver receiver;
    receiver.body = [&](long, const char* data, std::size_t bytes) {
        // The check covers every status, e.g. limit 10 with chunks of 6 and 6: the second chunk is
        // refused.
        if (response.body.size() + bytes > maximumBytes) {
            tooLarge = true;
            return false;
        }
        response.body.append(data, bytes);
        return true;
    };
    response.status = perform(request, hub, receiver, cancelled);
    // perform returns normally when the receiver stopped it, so the flag is read here.
    if (tooLarge)
        throw URLError(URLError::Code::dataLengthExceedsMaximum);
    return response;
}

FileResponse fetchToFile(const HubRequest& request, const lirra::transfer::NetworkPolicy& hub, int descriptor,
                         std::int64_t maximumBytes, const ByteCallback& onBytes, const std::atomic<bool>& cancelled)
{
    FileSink sink{descriptor, maximumBytes};
    lirra::transfer::HttpReceiver receiver;
    receiver.body = [&sink](long status, const char* data, std::size_t bytes) { return sink.write(status, data, bytes); };
    receiver.progress = onBytes;
    const long status = perform(request, hub, receiver, cancelled);
    // Overlong is checked before a write error.
    if (sink.overlong)
        throw BodyLengthError(maximumBytes, -1);
    if (sink.writeErrno != 0)
        throw std::system_error(sink.writeErrno, std::generic_category(), "Could not write the downloaded file");
    // The byte count includes bodies of non-2xx answers; the status is left for the caller to
    // judge.
    return FileResponse{status, sink.written};
}

std::optional<std::string> accessToken()
{
    // The order of the names sets their precedence. A value with control characters is skipped and
    // the next name is tried.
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
        // Letters, digits and the listed marks stay. Everything else, including '%', '?', '#' and
        // each byte of non-ASCII text, becomes %XX with upper-case digits, e.g. "a b/ü" becomes
        // "a%20b/%C3%BC".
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
