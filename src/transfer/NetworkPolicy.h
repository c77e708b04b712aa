#pragma once

#include <optional>
#include <string>

#include "transfer/ProxySettings.h"

namespace lirra::transfer {

// How the process may use the network, made once from the command line and the environment
// and given to every transfer. Whatever it says, a redirect never leaves https for http, and
// libcurl never reads proxies from the environment on its own.
struct NetworkPolicy {
    bool offline = false;               // no request leaves the process (--offline)
    std::optional<ProxySettings> proxy; // absent: every request goes direct
    std::string noProxy;                // hosts that bypass the proxies, as "no_proxy" lists them
};

} // namespace lirra::transfer
