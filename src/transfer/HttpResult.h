#pragma once

#include <string>

namespace lirra::transfer {

// How a transfer ended, in the kinds the protocols above tell apart.
enum class TransferFailure {
    none,
    timedOut,
    cannotConnectToHost,
    cannotFindHost,
    proxyNotFound,
    connectionLost,
    secureConnectionFailed,
    certificateUntrusted,
    tooManyRedirects,
    unsupportedURL,
    errorStatus,     // failOnErrorStatus met a status from 400 on
    stoppedByReceiver,
    cancelled,
    other,
};

struct HttpResult {
    long status = 0; // of the final answer; 0 when none came
    TransferFailure failure = TransferFailure::none;
    std::string reason; // libcurl's words for a failure
};

} // namespace lirra::transfer
