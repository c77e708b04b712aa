/*
 * Builds the hub URLs the downloads request and reads the environment for the base address, the
 * proxies and the proxy exemptions. Each builder joins baseURL() with a fixed path shape; all but
 * resolveDatasetBase pass the result to checkedURL, which parses it with libcurl's URL API and
 * throws Error::invalidURL unless it is http or https with a host. The base is read again on every
 * call, so setBaseURL affects the next URL built.
 */
#include "audrel/download/ModelRegistry.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "audrel/download/ObservableLogger.h"

namespace audrel::ModelRegistry {

namespace {

std::mutex customBaseMutex;
std::optional<std::string> customBase;

const ObservableLogger& logger()
{
    static const ObservableLogger instance("ModelRegistry");
    return instance;
}

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and one set to the empty string both give nullopt, so REGISTRY_URL=""
    // falls through to the next source.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

struct UrlHandle {
    // curl_url may return null; parse then fails instead of using it, and the deleter frees the
    // handle when the wrapper goes.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), &curl_url_cleanup};

    bool parse(const std::string& text) { return handle && curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK; }

    std::optional<std::string> part(CURLUPart which) const
    {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr)
            return std::nullopt;
        // libcurl allocates the returned part; it is copied and then released with curl_free.
        std::string copy(value);
        curl_free(value);
        return copy;
    }
};

std::string checkedURL(std::string url)
{
    UrlHandle parsed;
    if (!parsed.parse(url))
        throw Error::invalidURL(std::move(url));
    // Only web URLs reach the hub: no file://, no other protocol libcurl would speak.
    const auto scheme = parsed.part(CURLUPART_SCHEME);
    const auto host = parsed.part(CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty())
        throw Error::invalidURL(std::move(url));
    return url;
}

} // namespace

Error::Error(Kind kind, std::string url, const std::string& description)
    : std::runtime_error(description), kind_(kind), url_(std::move(url))
{
}

Error Error::invalidURL(std::string url)
{
    const std::string description = "Invalid URL construction: " + maskingCredentials(url);
    return Error(Kind::invalidURL, std::move(url), description);
}

std::string baseURL()
{
    {
        // The lock covers only the read of customBase and is released before the environment is
        // consulted.
        std::lock_guard lock(customBaseMutex);
        if (customBase)
            return *customBase;
    }
    if (auto value = environmentValue("REGISTRY_URL"))
        return *value;
    if (auto value = environmentValue("MODEL_REGISTRY_URL"))
        return *value;
    return std::string(defaultBaseURL);
}

void setBaseURL(std::optional<std::string> url)
{
    std::lock_guard lock(customBaseMutex);
    customBase = std::move(url);
}

std::string apiModels(std::string_view repo, std::string_view path)
{
    return checkedURL(baseURL() + "/api/models/" + std::string(repo) + "/" + std::string(path));
}

std::string resolveModel(std::string_view repo, std::string_view path)
{
    return checkedURL(baseURL() + "/" + std::string(repo) + "/resolve/main/" + std::string(path));
}

std::string apiDatasets(std::string_view repo, std::string_view path)
{
    return checkedURL(baseURL() + "/api/datasets/" + std::string(repo) + "/" + std::string(path));
}

std::string resolveDataset(std::string_view repo, std::string_view path)
{
    return checkedURL(baseURL() + "/datasets/" + std::string(repo) + "/resolve/main/" + std::string(path));
}

std::string resolveDatasetBase(std::string_view repo)
{
    // Returned without checkedURL, so this builder never throws.
    return baseURL() + "/datasets/" + std::string(repo) + "/resolve/main";
}

std::optional<lirra::transfer::ProxySettings> configureProxySettings()
{
    lirra::transfer::ProxySettings settings;
    // Each variable is parsed on its own; an unusable https_proxy is logged and skipped, and
    // http_proxy is still read.
    if (auto value = environmentValue("https_proxy")) {
        if (auto parsed = parseProxyURL(*value, "HTTPS"))
            settings.https = parsed->https;
    }
    if (auto value = environmentValue("http_proxy")) {
        if (auto parsed = parseProxyURL(*value, "HTTP"))
            settings.http = parsed->http;
    }
    if (!settings.https && !settings.http)
        return std::nullopt;
    return settings;
}

std::optional<lirra::transfer::ProxySettings> parseProxyURL(std::string_view urlString, std::string_view type)
{
    UrlHandle parsed;
    const auto host = parsed.parse(std::string(urlString)) ? parsed.part(CURLUPART_HOST) : std::nullopt;
    const auto port = host ? parsed.part(CURLUPART_PORT) : std::nullopt;
    if (!host || host->empty() || !port) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + maskingCredentials(urlString));
        return std::nullopt;
    }
    lirra::transfer::ProxyEndpoint endpoint{*host, std::atoi(port->c_str())};
    lirra::transfer::ProxySettings settings;
    if (type == "HTTPS")
        settings.https = endpoint;
    else if (type == "HTTP")
        settings.http = endpoint;
    else
        return std::nullopt;
    // Only host and port are logged, so credentials in the proxy URL stay out of the log.
    logger().info("Configured " + std::string(type) + " proxy: " + endpoint.host + ":" + *port);
    return settings;
}

lirra::transfer::NetworkPolicy networkPolicy(bool offline)
{
    lirra::transfer::NetworkPolicy policy{.offline = offline, .proxy = configureProxySettings()};
    // Lower-case no_proxy is tried first; an empty one counts as unset, so NO_PROXY is then used.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (auto value = environmentValue(name)) {
            policy.noProxy = *value;
            break;
        }
    }
    return policy;
}

std::string maskingCredentials(std::string_view url)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string_view authority = url.substr(authorityStart, authorityEnd == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : authorityEnd - authorityStart);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authorityStart)) + "***" + std::string(url.substr(authorityStart + at));
}

} // namespace audrel::ModelRegistry
