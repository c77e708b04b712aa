/*
 * Checks the plain value types of the ASR layer: ASRConfig defaults and constructors, the
 * ASRConstants helpers, ASRResult's JSON form and derived values, ASRError's cases and fixed
 * texts, and the language table. Parameterized suites supply pairs of input and expected output.
 * ErrorCase rows print by their name, so a failing row is easy to find.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audrel/asr/ASRConfig.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/ASRResult.h"
#include "audrel/asr/Language.h"
#include "audrel/shared/ASRConstants.h"

namespace audrel {
namespace {

TEST(ASRConfigTest, DefaultsAreTheDocumentedValues)
{
    const ASRConfig config = ASRConfig::defaults();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_EQ(config.parallelChunkConcurrency, 4);
    EXPECT_TRUE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_TRUE(config.melChunkContext);
    EXPECT_FALSE(config.dualDecodeArbitration);
    const TdtConfig& tdt = config.tdtConfig;
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
    // The defaults() factory and value initialization must agree, for both ASRConfig and
    // TdtConfig.
    EXPECT_EQ(config, ASRConfig {});
    EXPECT_EQ(TdtConfig::defaults(), TdtConfig {});
}

class ASRConfigConcurrencyTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ASRConfigConcurrencyTest, StoresAtLeastOneWorker)
{
    // The fourth argument is the worker count; zero and negative counts are stored as 1, and
    // positive counts are kept unchanged.
    const ASRConfig config(16000, TdtConfig {}, 1024, GetParam().first);
    EXPECT_EQ(config.parallelChunkConcurrency, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Values, ASRConfigConcurrencyTest,
    ::testing::Values(std::pair {0, 1}, std::pair {-3, 1}, std::pair {1, 1}, std::pair {8, 8}));

TEST(ASRConfigTest, MemberwiseConstructionStoresTheOtherValuesAsGiven)
{
    // Every value given here, for both TdtConfig and ASRConfig, differs from its default, so a
    // dropped field or one stored in the wrong member fails a check; the worker count is covered
    // by the suite above.
    TdtConfig tdt {false, 3, {1, 2}, 1024, 7, 9, 2};
    const ASRConfig config(8000, tdt, 512, 2, false, 1000, false, true);
    EXPECT_EQ(config.sampleRate, 8000);
    EXPECT_EQ(config.tdtConfig, tdt);
    EXPECT_EQ(config.encoderHiddenSize, 512);
    EXPECT_FALSE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 1000);
    EXPECT_FALSE(config.melChunkContext);
    EXPECT_TRUE(config.dualDecodeArbitration);
}

TEST(ASRConstantsTest, DerivedValues)
{
    // The minimum scales with the rate: 0.3 s gives 4800 samples at 16000 Hz and 13230 at 44100
    // Hz.
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    // The expected frame counts match n/1280 rounded up: 1280 gives 1, 1281 gives 2, and 240000
    // (187.5) gives 188.
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
    EXPECT_EQ(ASRConstants::sentencePieceWordBoundary, "\xe2\x96\x81");
    EXPECT_TRUE(ASRConstants::isPunctuationToken(7948));
    EXPECT_FALSE(ASRConstants::isPunctuationToken(7949));
}

// Fills text, confidence, duration and processingTime and leaves the optional members unset.
ASRResult sampleResult()
{
    ASRResult result;
    result.text = "hello world";
    result.confidence = 0.5f;
    result.duration = 30;
    result.processingTime = 1.5;
    return result;
}

TEST(ASRResultTest, AbsentFieldsAreLeftOutOfJson)
{
    const nlohmann::json json = sampleResult();
    // Exactly four keys are written: absent optional members are left out rather than written as
    // null.
    EXPECT_EQ(json.size(), 4u);
    EXPECT_FALSE(json.contains("tokenTimings"));
    EXPECT_FALSE(json.contains("performanceMetrics"));
    EXPECT_EQ(json.at("text"), "hello world");
}

TEST(ASRResultTest, EmptyTimingListIsWrittenAsEmptyArray)
{
    ASRResult result = sampleResult();
    // A present but empty list must still be written, so absence and emptiness stay distinct.
    result.tokenTimings = std::vector<TokenTiming> {};
    const nlohmann::json json = result;
    ASSERT_TRUE(json.contains("tokenTimings"));
    EXPECT_TRUE(json.at("tokenTimings").is_array());
    EXPECT_TRUE(json.at("tokenTimings").empty());
}

TEST(ASRResultTest, JsonRoundTripKeepsEveryField)
{
    ASRResult result = sampleResult();
    result.tokenTimings = std::vector<TokenTiming> {{" hello", 5, 0.0, 0.08, 0.75f}, {" world", 6, 0.08, 0.16, 0.5f}};
    result.performanceMetrics = ASRPerformanceMetrics {0.1, 0.2, 0.3, 0.6, 2.0f, 100.0f, 0.25f};
    result.ctcDetectedTerms = std::vector<std::string> {"Lirra"};
    // An empty applied-terms list next to a filled detected-terms list checks that the round trip
    // also keeps the present-but-empty case.
    result.ctcAppliedTerms = std::vector<std::string> {};
    const nlohmann::json json = result;
    EXPECT_EQ(json.at("tokenTimings").at(0).at("tokenId"), 5);
    EXPECT_EQ(json.at("tokenTimings").at(1).at("token"), " world");
    EXPECT_EQ(json.at("performanceMetrics").at("gpuUtilization"), 0.25f);
    EXPECT_EQ(json.get<ASRResult>(), result);
    // An object holding only text must fail to decode, so missing fields are not filled with
    // defaults.
    EXPECT_THROW(nlohmann::json::parse(R"({"text":"x"})").get<ASRResult>(), nlohmann::json::exception);
}

TEST(ASRResultTest, RtfxAndRescoring)
{
    const ASRResult result = sampleResult();
    // rtfx is duration divided by processing time: 30 / 1.5 = 20.
    EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);
    // withRescoring replaces the text and both term lists while keeping confidence and duration.
    const ASRResult rescored = result.withRescoring("hello Lirra", {"Lirra"}, {"Lirra"});
    EXPECT_EQ(rescored.text, "hello Lirra");
    EXPECT_EQ(rescored.ctcDetectedTerms, (std::vector<std::string> {"Lirra"}));
    EXPECT_EQ(rescored.ctcAppliedTerms, (std::vector<std::string> {"Lirra"}));
    EXPECT_EQ(rescored.confidence, result.confidence);
    EXPECT_EQ(rescored.duration, result.duration);
}

struct ErrorCase {
    const char* name;
    ASRError error;
    ASRError::Case errorCase;
    std::string description;
};

// Gives each row a readable name in failure output instead of a dump of its bytes.
void PrintTo(const ErrorCase& value, std::ostream* os) { *os << value.name; }

class ASRErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ASRErrorTest, DescriptionIsTheFixedText)
{
    EXPECT_EQ(GetParam().error.errorCase(), GetParam().errorCase);
    EXPECT_EQ(GetParam().error.description(), GetParam().description);
    // what() must return the same text as description().
    EXPECT_STREQ(GetParam().error.what(), GetParam().description.c_str());
}

// Cases that take a message wrap it in a fixed prefix, except unsupportedPlatform, whose text is
// the message alone; the final lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Cases, ASRErrorTest,
    ::testing::Values(
        ErrorCase {"ProcessingFailed", ASRError::processingFailed("Invalid encoder output"),
            ASRError::Case::processingFailed, "ASR processing failed: Invalid encoder output"},
        ErrorCase {"UnsupportedPlatform", ASRError::unsupportedPlatform("No accelerator"),
            ASRError::Case::unsupportedPlatform, "No accelerator"},
        ErrorCase {"StreamingConversionFailed", ASRError::streamingConversionFailed("bad format"),
            ASRError::Case::streamingConversionFailed, "Streaming audio conversion failed: bad format"},
        ErrorCase {"FileAccessFailed", ASRError::fileAccessFailed("/tmp/a.wav", "No such file"),
            ASRError::Case::fileAccessFailed, "Failed to access audio file at /tmp/a.wav: No such file"},
        ErrorCase {"NotInitialized", ASRError::notInitialized(), ASRError::Case::notInitialized,
            "AsrManager not initialized. Call initialize() first."},
        ErrorCase {"InvalidAudioData", ASRError::invalidAudioData(), ASRError::Case::invalidAudioData,
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        ErrorCase {"ModelLoadFailed", ASRError::modelLoadFailed(), ASRError::Case::modelLoadFailed,
            "The Parakeet model files could not be opened. Prepare the model again with "
            "'lirra-cli models prepare MODEL' to replace damaged files."},
        ErrorCase {"ModelCompilationFailed", ASRError::modelCompilationFailed(),
            ASRError::Case::modelCompilationFailed,
            "The Parakeet model files could not be opened, even after downloading them again. Check the free space "
            "and permissions of the models folder, then try again."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageTest, RawValuesScriptsAndOrder)
{
    EXPECT_EQ(languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(script(Language::greek), Script::greek);
    // An unknown code gives nullopt rather than a default language.
    EXPECT_EQ(languageFromRawValue("xx"), std::nullopt);
    EXPECT_EQ(languageFromRawValue("uk"), Language::ukrainian);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    // The list order is fixed: 28 entries, with English first, Bosnian at index 21 and Greek last.
    ASSERT_EQ(allLanguages().size(), 28u);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(allLanguages()[21], Language::bosnian);
    EXPECT_EQ(allLanguages().back(), Language::greek);
    // Every language's raw value must map back to that language, so no two languages may share a
    // code.
    for (Language language : allLanguages())
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
}

} // namespace
} // namespace audrel
