#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirra::updates {

// One release on offer in the feed.
struct AppcastItem {
    std::string version;
    // What the user is shown; the version when the item has none of its own.
    std::string displayVersion;
    // The oldest C library version the release's binaries run on ("2.36").
    std::optional<std::string> minimumSystemVersion;
    std::optional<std::string> releaseNotesLink;
    std::string enclosureURL;
    std::uint64_t length = 0;
    // Base64 Ed25519 signature of the archive; absent for an unsigned item.
    std::optional<std::string> edSignature;

    friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

// The feed: RSS 2.0 whose items carry the release fields in the appcast namespace:
//   <rss version="2.0" xmlns:lirra="urn:lirra:appcast:1"><channel><item>
//     <lirra:version>0.2.0</lirra:version>
//     <lirra:minimumSystemVersion>2.36</lirra:minimumSystemVersion>
//     <lirra:releaseNotesLink>https://...</lirra:releaseNotesLink>
//     <enclosure url="https://..." length="123" type="application/x-gtar" lirra:edSignature="..."/>
//   </item></channel></rss>
struct Appcast {
    static constexpr std::string_view namespaceURI = "urn:lirra:appcast:1";

    std::vector<AppcastItem> items;

    // Throws UpdaterError (feedUnreadable) for a document that is not such a feed. Items
    // without a version or an enclosure are skipped.
    static Appcast parse(std::string_view document);

    // The newest item above `runningVersion` that runs on `systemVersion`; absent when none.
    std::optional<AppcastItem> bestUpdate(std::string_view runningVersion, std::string_view systemVersion) const;
};

} // namespace lirra::updates
