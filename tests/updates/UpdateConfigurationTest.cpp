#include <gtest/gtest.h>

#include "updates/Base64.h"
#include "updates/UpdateConfiguration.h"

namespace lirra::updates {
namespace {

const std::string validKey = encodeBase64(std::string(31, '\x07') + "\x01");
const std::string validFeed = "https://updates.example.org/lirra/appcast.xml";

TEST(UpdateConfigurationTest, NeitherEntryMeansNotConfigured)
{
    EXPECT_EQ(UpdateConfiguration::read(InformationDictionary::object()), std::nullopt);
    EXPECT_EQ(UpdateConfiguration::read({ { "feedURL", "" }, { "publicEDKey", "" }, { "version", "0.1.0" } }), std::nullopt);
    // Values that are not text count as empty.
    EXPECT_EQ(UpdateConfiguration::read({ { "feedURL", 42 }, { "publicEDKey", nullptr } }), std::nullopt);
}

TEST(UpdateConfigurationTest, ReadsAUsableFeedAndKey)
{
    const auto configuration = UpdateConfiguration::read({ { "feedURL", validFeed }, { "publicEDKey", validKey } });
    ASSERT_TRUE(configuration.has_value());
    EXPECT_EQ(*configuration, (UpdateConfiguration { .feedURL = validFeed, .publicKey = validKey }));
}

struct InvalidCase {
    const char* name;
    std::string feed;
    std::string key;
};

void PrintTo(const InvalidCase& entry, std::ostream* out)
{
    *out << entry.name;
}

class InvalidConfigurationTest : public ::testing::TestWithParam<InvalidCase> { };

TEST_P(InvalidConfigurationTest, IsRefusedAsInvalid)
{
    const InvalidCase& entry = GetParam();
    try {
        UpdateConfiguration::read({ { "feedURL", entry.feed }, { "publicEDKey", entry.key } });
        FAIL() << "accepted";
    } catch (const UpdateConfiguration::ConfigurationError& error) {
        EXPECT_EQ(error.kind(), UpdateConfiguration::ConfigurationError::Kind::invalid);
        EXPECT_EQ(error.description(), "Updates are not configured correctly in this build. Dictation is still available.");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidConfigurationTest, ::testing::Values(
    InvalidCase { "httpFeed", "http://updates.example.org/appcast.xml", validKey },
    InvalidCase { "fragment", "https://updates.example.org/appcast.xml#top", validKey },
    InvalidCase { "userName", "https://someone@updates.example.org/appcast.xml", validKey },
    InvalidCase { "password", "https://someone:secret@updates.example.org/appcast.xml", validKey },
    InvalidCase { "noHost", "https://", validKey },
    InvalidCase { "notAURL", "updates.example.org/appcast.xml", validKey },
    InvalidCase { "onlyKey", "", validKey },
    InvalidCase { "onlyFeed", validFeed, "" },
    InvalidCase { "key31Bytes", validFeed, encodeBase64(std::string(31, '\x07')) },
    InvalidCase { "key33Bytes", validFeed, encodeBase64(std::string(33, '\x07')) },
    InvalidCase { "keyAllZero", validFeed, encodeBase64(std::string(32, '\0')) },
    // Keys of small order accept forged signatures; non-canonical ones (y >= p) are never made
    // by a key generator.
    InvalidCase { "keyIdentity", validFeed, "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" },
    InvalidCase { "keyIdentityNegativeZero", validFeed, "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=" },
    InvalidCase { "keyIdentityNonCanonical", validFeed, "7v///////////////////////////////////////38=" },
    InvalidCase { "keyOrder2", validFeed, "7P///////////////////////////////////////38=" },
    InvalidCase { "keyOrder2NegativeZero", validFeed, "7P////////////////////////////////////////8=" },
    InvalidCase { "keyOrder4Negative", validFeed, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=" },
    InvalidCase { "keyOrder4NonCanonical", validFeed, "7f///////////////////////////////////////38=" },
    InvalidCase { "keyOrder8", validFeed, "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=" },
    InvalidCase { "keyOrder8Negative", validFeed, "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=" },
    InvalidCase { "keyOrder8Other", validFeed, "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=" },
    InvalidCase { "keyOrder8OtherNegative", validFeed, "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=" },
    InvalidCase { "keyLargestEncoding", validFeed, "/////////////////////////////////////////38=" },
    InvalidCase { "keyNotBase64", validFeed, "not base64 at all!" }),
    [](const auto& info) { return info.param.name; });

TEST(Base64Test, DecodesStrictly)
{
    EXPECT_EQ(decodeBase64("aGVsbG8="), "hello");
    EXPECT_EQ(decodeBase64(" aGk= \n"), "hi");
    EXPECT_EQ(decodeBase64(encodeBase64(std::string("\0\1\2\3", 4))), std::string("\0\1\2\3", 4));
    EXPECT_EQ(decodeBase64("aGVsbG8"), std::nullopt);
    EXPECT_EQ(decodeBase64("aG=sbG8="), std::nullopt);
    EXPECT_EQ(decodeBase64("aGVs*G8="), std::nullopt);
    EXPECT_EQ(decodeBase64(""), std::nullopt);
}

} // namespace
} // namespace lirra::updates
