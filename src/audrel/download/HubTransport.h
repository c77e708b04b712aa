#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "transfer/NetworkPolicy.h"

namespace audrel {

// A transport failure of the HTTP client, by the kinds the downloader tells apart.
class URLError : public std::runtime_error {
public:
    enum class Code {
        timedOut,
        cannotConnectToHost,
        cannotFindHost,
        networkConnectionLost,
        notConnectedToInternet,
        dnsLookupFailed,
        secureConnectionFailed,
        resourceUnavailable,
        serverCertificateUntrusted,
        tooManyRedirects,
        unsupportedURL,
        dataLengthExceedsMaximum,
        unknown,
    };

    explicit URLError(Code code);
    Code code() const { return code_; }
    // Failures that a later attempt may not meet.
    bool isTransient() const;
    std::string description() const { return what(); }

private:
    Code code_;
};

// A final HTTP status outside 200...299, as an error of domain "HTTP" whose code is the status.
class HttpStatusError : public std::runtime_error {
public:
    explicit HttpStatusError(int status);
    static constexpr std::string_view domain = "HTTP";
    int code() const { return code_; }
    std::string description() const { return what(); }

private:
    int code_;
};

// A file body whose length differs from the size the listing gives: a damaged transfer (a cut
// connection, a proxy's page, a pointer text in place of the file) that a later attempt may mend.
class BodyLengthError : public std::runtime_error {
public:
    // `received` is -1 when the body went on past `expected` and was cut off there.
    BodyLengthError(std::int64_t expected, std::int64_t received);
    std::int64_t expected() const { return expected_; }
    std::int64_t received() const { return received_; }

private:
    std::int64_t expected_;
    std::int64_t received_;
};

namespace detail {

struct HubRequest {
    std::string url;
    std::optional<std::string> bearerToken; // sent as "Authorization: Bearer ..." only
    double timeoutSeconds = 1800;           // longest wait for a connection or for the next bytes
};

struct HubResponse {
    long status = 0;
    std::string body;
};

// Bytes received so far in one transfer.
using ByteCallback = std::function<void(std::int64_t received)>;

struct FileResponse {
    long status = 0;
    std::int64_t bytes = 0; // written to the file
};

// Blocking GETs under `policy` (see lirra::transfer::httpGet). A set `cancelled` aborts the
// transfer with asio's operation_aborted. Transport failures throw URLError. A successful file
// body longer than `maximumBytes` (when not negative) is cut off there with BodyLengthError.
HubResponse fetchToMemory(const HubRequest& request, const lirra::transfer::NetworkPolicy& policy,
                          const std::atomic<bool>& cancelled, std::size_t maximumBytes);
FileResponse fetchToFile(const HubRequest& request, const lirra::transfer::NetworkPolicy& policy, int descriptor,
                         std::int64_t maximumBytes, const ByteCallback& onBytes, const std::atomic<bool>& cancelled);

// The first set of "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN". Empty
// values, and values with control characters (which could forge headers), count as unset.
std::optional<std::string> accessToken();

// Percent-encodes everything a URL path may not hold literally; "/" stays.
std::string percentEncodePath(std::string_view path);

} // namespace detail

} // namespace audrel
