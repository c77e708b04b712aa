#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "transfer/NetworkPolicy.h"

namespace audrel::ModelRegistry {

// The hub's public web origin, used when nothing else names a base.
inline constexpr std::string_view defaultBaseURL = "https://huggingface.co";

class Error : public std::runtime_error {
public:
    enum class Kind { invalidURL };

    // "Invalid URL construction: " + the string (credentials in it are masked in the text).
    static Error invalidURL(std::string url);

    Kind kind() const { return kind_; }
    const std::string& url() const { return url_; }
    std::string description() const { return what(); }

private:
    Error(Kind kind, std::string url, const std::string& description);
    Kind kind_;
    std::string url_;
};

// The assigned base, else REGISTRY_URL, else MODEL_REGISTRY_URL, else defaultBaseURL. Used
// verbatim. Empty variables count as unset.
std::string baseURL();
// Assigns the process-wide base; nullopt forgets an assigned one.
void setBaseURL(std::optional<std::string> url);

// URL builders: plain concatenation (the caller percent-encodes the path). They fail with
// Error::invalidURL when the result is not an http or https URL.
std::string apiModels(std::string_view repo, std::string_view path);
std::string resolveModel(std::string_view repo, std::string_view path);
std::string apiDatasets(std::string_view repo, std::string_view path);
std::string resolveDataset(std::string_view repo, std::string_view path);
std::string resolveDatasetBase(std::string_view repo);

// From "https_proxy" then "http_proxy" (lower case only); absent when neither yields a proxy.
std::optional<lirra::transfer::ProxySettings> configureProxySettings();
// A URL with a host and an explicit port; type "HTTPS" fills `https`, "HTTP" fills `http`,
// anything else yields nothing. Logs the configured proxy, or a warning for an unusable URL.
std::optional<lirra::transfer::ProxySettings> parseProxyURL(std::string_view urlString, std::string_view type);

// The network policy of this environment: its proxies (configureProxySettings), the hosts
// "no_proxy" (else "NO_PROXY") exempts from them, and `offline` as the command line says.
lirra::transfer::NetworkPolicy networkPolicy(bool offline);

// The URL with any "user:password@" replaced by "***@", for logs and messages.
std::string maskingCredentials(std::string_view url);

} // namespace audrel::ModelRegistry
