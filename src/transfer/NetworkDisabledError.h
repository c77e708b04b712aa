#pragma once

#include <stdexcept>
#include <string>

namespace lirra::transfer {

// A request refused before it was made, because the policy keeps the process offline.
class NetworkDisabledError : public std::runtime_error {
public:
    explicit NetworkDisabledError(const std::string& url) : std::runtime_error("Offline: no request to " + url), url_(url) {}
    const std::string& url() const { return url_; }

private:
    std::string url_;
};

} // namespace lirra::transfer
