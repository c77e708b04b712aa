/*
 * Tests version comparison, appcast parsing and update selection. Versions compare numerically
 * part by part, and strings with path parts, suffixes or no text are not plain versions. Parsing
 * keeps only items with both an enclosure and a plain version, and a document that is no feed
 * raises feedUnreadable. bestUpdate picks the highest version above the current one whose minimum
 * system version the given system meets.
 */
#include <gtest/gtest.h>

#include "UpdateFixtures.h"
#include "updates/Appcast.h"
#include "updates/UpdaterError.h"
#include "updates/Version.h"

namespace lirra::updates {
namespace {

using testing::FeedItem;
using testing::makeAppcast;

TEST(VersionTest, OrdersDottedNumbersNumerically)
{
    // 9 is below 10 numerically, though as text "9" sorts after "1".
    EXPECT_LT(compareVersions("0.9.1", "0.10.0"), 0);
    EXPECT_GT(compareVersions("1.0", "0.99.99"), 0);
    // A missing trailing part counts as zero.
    EXPECT_EQ(compareVersions("1.2", "1.2.0"), 0);
    EXPECT_LT(compareVersions("2.35", "2.36"), 0);
    EXPECT_TRUE(isPlainVersion("0.2.10"));
    EXPECT_FALSE(isPlainVersion("../0.2"));
    EXPECT_FALSE(isPlainVersion("0.2-beta"));
    EXPECT_FALSE(isPlainVersion(""));
}

TEST(AppcastTest, ReadsItemsWithTheirFields)
{
    const std::string xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:l="urn:lirra:appcast:1"><channel>
  <item><l:version>0.3.0</l:version><l:shortVersionString>0.3</l:shortVersionString>
    <l:minimumSystemVersion>2.36</l:minimumSystemVersion>
    <l:releaseNotesLink>https://example.org/notes/0.3.html</l:releaseNotesLink>
    <enclosure url="https://example.org/lirra-0.3.0.tar.gz" length="1234" type="application/x-gtar" l:edSignature="c2ln"/></item>
  <item><l:version>0.2.0</l:version><enclosure url="https://example.org/lirra-0.2.0.tar.gz" length="99"/></item>
  <item><l:version>0.4.0</l:version></item>
  <item><l:version>../9</l:version><enclosure url="https://example.org/x.tar.gz" length="1"/></item>
</channel></rss>)";
    // The 0.4.0 item has no enclosure and ../9 is not a plain version, so two of the four items
    // remain.
    const Appcast appcast = Appcast::parse(xml);
    ASSERT_EQ(appcast.items.size(), 2U) << "items without an enclosure or a plain version are skipped";
    EXPECT_EQ(appcast.items[0], (AppcastItem { .version = "0.3.0", .displayVersion = "0.3", .minimumSystemVersion = "2.36",
                                               .releaseNotesLink = "https://example.org/notes/0.3.html",
                                               .enclosureURL = "https://example.org/lirra-0.3.0.tar.gz", .length = 1234,
                                               .edSignature = "c2ln" }));
    // Without shortVersionString, the display version falls back to the version.
    EXPECT_EQ(appcast.items[1].displayVersion, "0.2.0");
    EXPECT_EQ(appcast.items[1].edSignature, std::nullopt);
}

TEST(AppcastTest, RefusesADocumentThatIsNoFeed)
{
    // An empty string, an HTML page and an unclosed rss element must each throw feedUnreadable.
    for (const char* document : { "", "<html><body>Not found</body></html>", "<rss><channel>" }) {
        try {
            Appcast::parse(document);
            // Reached only if parse accepted the document.
            ADD_FAILURE() << "accepted: " << document;
        } catch (const UpdaterError& error) {
            EXPECT_EQ(error.kind(), UpdaterError::Kind::feedUnreadable);
        }
    }
}

TEST(AppcastTest, OffersTheNewestItemThisSystemRuns)
{
    const Appcast appcast = Appcast::parse(makeAppcast({
        FeedItem { .version = "0.2.0", .url = "https://e.org/a", .length = 1 },
        FeedItem { .version = "0.4.0", .url = "https://e.org/c", .length = 1, .minimumSystemVersion = "2.40" },
        FeedItem { .version = "0.3.0", .url = "https://e.org/b", .length = 1, .minimumSystemVersion = "2.36" },
        FeedItem { .version = "0.1.0", .url = "https://e.org/old", .length = 1 },
    }));
    // On system 2.36, 0.4.0 needs 2.40, so 0.3.0 is the newest usable item. On 2.41, 0.4.0 wins
    // whatever its place in the feed.
    EXPECT_EQ(appcast.bestUpdate("0.1.0", "2.36")->version, "0.3.0");
    EXPECT_EQ(appcast.bestUpdate("0.1.0", "2.41")->version, "0.4.0");
    EXPECT_EQ(appcast.bestUpdate("0.3.0", "2.36"), std::nullopt) << "0.4.0 needs a newer system";
    EXPECT_EQ(appcast.bestUpdate("0.5.0", "2.41"), std::nullopt) << "never a downgrade";
}

} // namespace
} // namespace lirra::updates
