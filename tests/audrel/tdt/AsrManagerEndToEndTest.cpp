// Recordings through the generated networks of the released interface widths: preprocessor,
// encoder, prediction and joint networks of v2 and v3, one window and the chunked path, with
// up to four chunk windows at once (this test also runs under ThreadSanitizer).

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "TdtTestModels.h"
#include "audrel/asr/tdt/AsrManager.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ModelRegistry.h"

namespace audrel {
namespace {

using testing::TdtTestModels;

// A voice-like signal: a gliding harmonic tone whose loudness comes and goes, over faint noise.
std::vector<float> speechLike(double seconds, unsigned seed = 7)
{
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> samples(count);
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000;
        phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.7 * t)) / 16000;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 2.3 * t);
        const double voice = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        samples[i] = static_cast<float>(0.2 * envelope * voice) + noise(generator);
    }
    return samples;
}

// Opens a generated set from its folder; offline, so that nothing is fetched.
AsrModels openSet(AsrModelVersion version)
{
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));
    asio::thread_pool opener(1);
    AsrModels set = asio::co_spawn(opener,
        AsrModels::load(TdtTestModels::get().pipeline(version), std::nullopt, version), asio::use_future)
                        .get();
    DownloadUtils::setNetworkPolicy(std::nullopt);
    return set;
}

const AsrModels& cachedSet(AsrModelVersion version)
{
    static const AsrModels v2 = openSet(AsrModelVersion::v2);
    static const AsrModels v3 = openSet(AsrModelVersion::v3);
    return version == AsrModelVersion::v2 ? v2 : v3;
}

class RecognitionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TDT_TEST_MODELS(); }

    std::shared_ptr<AsrManager> manager(AsrModelVersion version, int concurrency = 4)
    {
        return AsrManager::make(pool.get_executor(), ASRConfig(16000, TdtConfig::defaults(), 1024, concurrency),
            cachedSet(version));
    }

    ASRResult transcribe(const std::shared_ptr<AsrManager>& target, std::vector<float> samples,
        std::optional<Language> language = std::nullopt)
    {
        TdtDecoderState state(2);
        return asio::co_spawn(pool, target->transcribe(std::move(samples), state, language), asio::use_future).get();
    }

    asio::thread_pool pool {4};
};

// What any result must satisfy, whatever random weights decode to.
void expectWellFormed(const ASRResult& result, const Vocabulary& vocabulary, std::size_t sampleCount)
{
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(sampleCount) / 16000);
    EXPECT_GT(result.processingTime, 0.0);
    EXPECT_GE(result.confidence, 0.1f);
    EXPECT_LE(result.confidence, 1.0f);
    ASSERT_TRUE(result.tokenTimings);
    std::string joined;
    double previousStart = 0;
    for (const TokenTiming& timing : *result.tokenTimings) {
        EXPECT_GE(timing.startTime, previousStart) << "timings out of order at " << timing.tokenId;
        previousStart = timing.startTime;
        EXPECT_GE(timing.endTime, timing.startTime + 0.001 - 1e-12);
        // A token starts within the recording and ends at most its longest duration class later.
        EXPECT_LT(timing.startTime, result.duration);
        EXPECT_LE(timing.endTime, result.duration + 4 * 0.08 + 1e-9);
        EXPECT_GE(timing.confidence, 0.0f);
        EXPECT_LE(timing.confidence, 1.0f);
        ASSERT_TRUE(vocabulary.contains(timing.tokenId)) << "a token outside the vocabulary: " << timing.tokenId;
        joined += timing.token;
    }
    // The text is the timed tokens in order, trimmed.
    const std::size_t first = joined.find_first_not_of(" \t");
    const std::string trimmed
        = first == std::string::npos ? "" : joined.substr(first, joined.find_last_not_of(" \t") - first + 1);
    EXPECT_EQ(result.text, trimmed);
    if (result.text.empty())
        EXPECT_FLOAT_EQ(result.confidence, 0.1f);
}

struct Case {
    AsrModelVersion version;
    double seconds;
};

class RecognitionOfLength : public RecognitionEndToEnd, public ::testing::WithParamInterface<Case> {};

TEST_P(RecognitionOfLength, RunsThroughEveryNetworkToAWellFormedResult)
{
    const Case& c = GetParam();
    const std::vector<float> samples = speechLike(c.seconds);

    const ASRResult result = transcribe(manager(c.version), samples);

    expectWellFormed(result, cachedSet(c.version).vocabulary, samples.size());
    // Random weights still emit tokens over a few seconds of signal.
    if (c.seconds >= 15)
        EXPECT_FALSE(result.tokenTimings->empty());
}

INSTANTIATE_TEST_SUITE_P(BothVersions, RecognitionOfLength,
    ::testing::Values(Case {AsrModelVersion::v2, 0.3}, Case {AsrModelVersion::v2, 15}, Case {AsrModelVersion::v2, 50},
        Case {AsrModelVersion::v3, 0.3}, Case {AsrModelVersion::v3, 15}, Case {AsrModelVersion::v3, 50}),
    [](const auto& info) {
        return std::string(caseName(info.param.version)) + "_" + std::to_string(static_cast<int>(info.param.seconds * 10))
            + "ds";
    });

TEST_F(RecognitionEndToEnd, FourChunksAtOnceGiveWhatOneAtATimeGives)
{
    const std::vector<float> samples = speechLike(50, 11);

    const ASRResult parallel = transcribe(manager(AsrModelVersion::v3, 4), samples);
    const ASRResult sequential = transcribe(manager(AsrModelVersion::v3, 1), samples);

    EXPECT_EQ(parallel.text, sequential.text);
    EXPECT_EQ(parallel.tokenTimings, sequential.tokenTimings);
    EXPECT_FLOAT_EQ(parallel.confidence, sequential.confidence);
}

TEST_F(RecognitionEndToEnd, TwoManagersShareOneModelSetAtOnce)
{
    const auto first = manager(AsrModelVersion::v2);
    const auto second = manager(AsrModelVersion::v2);
    const std::vector<float> samples = speechLike(20, 3);
    TdtDecoderState firstState(2);
    TdtDecoderState secondState(2);

    auto one = asio::co_spawn(pool, first->transcribe(samples, firstState), asio::use_future);
    auto two = asio::co_spawn(pool, second->transcribe(samples, secondState), asio::use_future);

    const ASRResult a = one.get();
    const ASRResult b = two.get();
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.tokenTimings, b.tokenTimings);
}

TEST_F(RecognitionEndToEnd, AV3LanguageHintDecodesWithTheScriptFilter)
{
    const std::vector<float> samples = speechLike(4);

    const ASRResult result = transcribe(manager(AsrModelVersion::v3), samples, Language::english);

    expectWellFormed(result, cachedSet(AsrModelVersion::v3).vocabulary, samples.size());
}

TEST_F(RecognitionEndToEnd, CancellingALongRecognitionStopsItAndTheManagerStaysUsable)
{
    // One chunk at a time: the second chunk waits for the first, and the cancellation arrives
    // while the first still runs.
    const auto target = manager(AsrModelVersion::v2, 1);
    const auto stream = asio::co_spawn(pool, target->transcriptionProgressStream(), asio::use_future).get();
    TdtDecoderState state(2);
    asio::cancellation_signal signal;
    auto recognition = asio::co_spawn(pool, target->transcribe(speechLike(50), state),
        asio::bind_cancellation_slot(signal.slot(), asio::use_future));

    // 0 first, then the share scheduled with the first chunk.
    EXPECT_EQ(asio::co_spawn(pool, stream->next(), asio::use_future).get(), 0.0);
    EXPECT_GT(asio::co_spawn(pool, stream->next(), asio::use_future).get().value_or(0), 0.0);
    signal.emit(asio::cancellation_type::terminal);

    try {
        (void)recognition.get();
        ADD_FAILURE() << "the recognition was not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // The stream ends with the failure.
    EXPECT_THROW((void)asio::co_spawn(pool, stream->next(), asio::use_future).get(), std::system_error);

    const std::vector<float> samples = speechLike(0.3);
    expectWellFormed(transcribe(target, samples), cachedSet(AsrModelVersion::v2).vocabulary, samples.size());
}

} // namespace
} // namespace audrel
