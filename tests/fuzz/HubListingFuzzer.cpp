// A hub folder listing as the downloader reads it: HTML check, JSON objects, contained paths and
// the sum of the listed sizes.
#include <string_view>

#include <nlohmann/json.hpp>

#include "audrel/download/DownloadUtils.h"
#include "audrel/download/HubListing.h"
#include "audrel/download/HubText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace detail = audrel::detail;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<detail::ListedEntry> entries;
    try {
        detail::rejectHtmlBody(body, "folder");
        // The downloader's own cap is far above anything a fuzz input can hold.
        entries = detail::parseListingBody(body, 200000);
    } catch (const audrel::DownloadUtils::HuggingFaceDownloadError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    std::int64_t total = 0;
    for (const detail::ListedEntry& entry : entries) {
        (void)detail::containedRelativePath(entry.path);
        (void)detail::printablePath(entry.path);
        total = detail::addListedSize(total, entry.size);
    }
    return total < 0 ? 1 : 0;
}
