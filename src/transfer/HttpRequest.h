#pragma once

#include <optional>
#include <string>

namespace lirra::transfer {

// One GET as a protocol asks for it; the network policy adds the rest.
struct HttpRequest {
    std::string url;
    std::string userAgent;
    std::optional<std::string> bearerToken; // "Authorization: Bearer ..."; libcurl keeps it to the first host
    std::string range;                      // "bytes" value such as "100-"; empty: the whole body
    long connectTimeoutSeconds = 60;
    long stallSeconds = 60;                 // longest time without a byte
    long totalSeconds = 0;                  // the whole transfer; 0: no bound
    long maximumRedirects = 16;
    bool failOnErrorStatus = false;         // a status from 400 on fails instead of delivering its body
};

} // namespace lirra::transfer
