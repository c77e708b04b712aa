#pragma once

#include <optional>
#include <string>

namespace lirra::transfer {

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

// A forward proxy per scheme of the requested URL.
struct ProxySettings {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;
    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

} // namespace lirra::transfer
