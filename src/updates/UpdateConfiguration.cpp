/*
 * Validates a release's update settings. ParsedURL wraps libcurl's URL parser, usableFeed accepts
 * only a plain https address, and read requires both a usable feed and a decodable public key once
 * either entry is present.
 */
#include "updates/UpdateConfiguration.h"

#include <memory>

#include <curl/curl.h>

#include "updates/ArchiveSignature.h"

namespace lirra::updates {

namespace {

// Each part of a parsed URL, absent when the URL does not have it.
class ParsedURL {
public:
    explicit ParsedURL(const std::string& text) : handle_(curl_url(), &curl_url_cleanup)
    {
        valid_ = handle_ && curl_url_set(handle_.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }

    bool valid() const { return valid_; }

    std::optional<std::string> part(CURLUPart which) const
    {
        char* value = nullptr;
        // Asking for a part the URL lacks fails the lookup. Otherwise the string libcurl allocates
        // is copied and then freed with curl_free.
        if (curl_url_get(handle_.get(), which, &value, 0) != CURLUE_OK || !value)
            return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    }

private:
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle_;
    bool valid_ = false;
};

bool usableFeed(const std::string& feed)
{
    const ParsedURL url(feed);
    if (!url.valid() || url.part(CURLUPART_SCHEME) != "https")
        return false;
    const auto host = url.part(CURLUPART_HOST);
    return host && !host->empty() && !url.part(CURLUPART_USER) && !url.part(CURLUPART_PASSWORD)
        && !url.part(CURLUPART_FRAGMENT);
}

} // namespace

std::string UpdateConfiguration::ConfigurationError::description() const
{
    return "Updates are not configured correctly in this build. Dictation is still available.";
}

std::optional<UpdateConfiguration> UpdateConfiguration::read(const InformationDictionary& info)
{
    std::string feed = textValue(info, feedURLKey);
    std::string key = textValue(info, publicKeyKey);
    if (feed.empty() && key.empty())
        return std::nullopt;
    // One entry without the other fails here: an empty key does not decode, and an empty feed has
    // no https scheme.
    if (!usableFeed(feed) || !decodePublicKey(key))
        throw ConfigurationError(ConfigurationError::Kind::invalid);
    return UpdateConfiguration { .feedURL = std::move(feed), .publicKey = std::move(key) };
}

} // namespace lirra::updates
