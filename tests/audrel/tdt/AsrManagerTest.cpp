// The recognition pipeline's logic on scripted networks: padding, the front end's inputs and
// outputs, result assembly, the tensor pool, progress and cancellation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <mutex>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "DownloadTestSupport.h"
#include "ScriptedModels.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/AsrManager.h"
#include "audrel/shared/MLArrayCache.h"

namespace audrel {
namespace {

using ::testing::ElementsAre;
using testing::JointStep;
using testing::ScriptedJoint;
using testing::ScriptedPredictor;

// The preprocessor: records what it was given and answers a placeholder spectrogram.
class ScriptedPreprocessor final : public ml::Model {
public:
    std::string architecture() const override { return "test.mel"; }
    const std::vector<std::string>& inputNames() const override { return inputs_; }
    const std::vector<std::string>& outputNames() const override { return outputs_; }
    // Each call appends to the mutable records, so a chunked recording leaves one entry per window
    // in call order.
    ml::NamedTensors predict(const ml::NamedTensors& inputs, const ml::PredictionOptions&) const override
    {
        if (duringPredict)
            duringPredict();
        const ml::Tensor& signal = inputs.at("audio_signal");
        signalShapes.push_back(signal.shape());
        audioLengths.push_back(*inputs.at("audio_length").data<const std::int32_t>());
        const auto length = static_cast<std::size_t>(audioLengths.back());
        // Reads the sample just before audio_length, bounded by the tensor's size; the ramp never
        // yields 0, so a 0 here means the aligned length reached into padding.
        lastValidSample.push_back(length > 0 ? signal.data<const float>()[std::min<std::size_t>(length, signal.count()) - 1] : 0);
        // The spectrogram's length is the audio length over 160, while its data is a fixed {1,
        // 128, 1} placeholder that the scripted encoder ignores.
        ml::Tensor melLength = ml::Tensor::make(ml::ElementType::int32, {1});
        *melLength.data<std::int32_t>() = audioLengths.back() / 160;
        return {{"mel", ml::Tensor::make(ml::ElementType::float32, {1, 128, 1})}, {"mel_length", melLength}};
    }

    // A hook run at the start of every prediction, so a test can block the pipeline while it is
    // inside the preprocessor.
    std::function<void()> duringPredict;
    mutable std::vector<std::vector<std::int64_t>> signalShapes;
    mutable std::vector<int> audioLengths;
    mutable std::vector<float> lastValidSample;

private:
    std::vector<std::string> inputs_ {"audio_signal", "audio_length"};
    std::vector<std::string> outputs_ {"mel", "mel_length"};
};

// The encoder: 188 frames of width 1024 (frame t holds t * 1000 + h), its declared inputs recorded.
class ScriptedEncoder final : public ml::Model {
public:
    std::string architecture() const override { return "test.fastconformer"; }
    const std::vector<std::string>& inputNames() const override { return declared; }
    const std::vector<std::string>& outputNames() const override { return outputs_; }
    ml::NamedTensors predict(const ml::NamedTensors& inputs, const ml::PredictionOptions&) const override
    {
        // calls counts attempts, including those that then throw, and received is rebuilt on every
        // call, so it holds only the last call's input names.
        ++calls;
        received.clear();
        for (const auto& [name, tensor] : inputs)
            received.push_back(name);
        if (inputs.contains("audio_length"))
            audioLengthSeen = *inputs.at("audio_length").data<const std::int32_t>();
        if (fail)
            throw ml::ModelError(ml::ModelError::Kind::runtime, "the encoder broke");
        ml::NamedTensors outputs;
        // Leaving a name in omit drops that output, which the manager must report as an invalid
        // encoder output.
        if (!omit.contains("encoder"))
            outputs["encoder"] = testing::makeEncoderOutput(188);
        if (!omit.contains("encoder_length")) {
            ml::Tensor length = ml::Tensor::make(ml::ElementType::int32, {1});
            *length.data<std::int32_t>() = 188;
            outputs["encoder_length"] = length;
        }
        return outputs;
    }

    // The names the manager must supply; a name the preprocessor does not produce has to come from
    // the preprocessor's own inputs or fail.
    std::vector<std::string> declared {"mel", "mel_length"};
    std::set<std::string> omit;
    bool fail = false;
    mutable int calls = 0;
    mutable std::vector<std::string> received;
    mutable int audioLengthSeen = -1;

private:
    std::vector<std::string> outputs_ {"encoder", "encoder_length"};
};

// The marker character becomes a space in the token text; id 3 is empty, id 5 carries a tab and
// spaces for trimming, and id 6 ends in a newline.
const Vocabulary vocabulary {{0, "<unk>"}, {1, "\u2581hello"}, {2, "\u2581world"}, {3, ""}, {4, "s"},
    {5, "\t\u2581end "}, {6, "\u2581line\n"}};

// Every value lies in 0.001..1.0, never zero, so zeros seen by the preprocessor can only be
// padding.
std::vector<float> ramp(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(i % 1000) / 1000.0f + 0.001f;
    return samples;
}

// A v3 set (blank 8192) of scripted networks, run on one thread.
class AsrManagerPipeline : public ::testing::Test {
protected:
    // Any step the plan does not cover decodes as the v3 blank, so a test without a plan yields no
    // tokens at all.
    AsrManagerPipeline() { joint->fallback = JointStep {blankId(AsrModelVersion::v3), 0.9f, 1}; }

    AsrModels models(AsrModelVersion version = AsrModelVersion::v3) const
    {
        AsrModels set;
        set.preprocessor = preprocessor;
        set.encoder = encoder;
        set.decoder = predictor;
        set.joint = joint;
        set.vocabulary = vocabulary;
        set.version = version;
        return set;
    }

    std::shared_ptr<AsrManager> manager(ASRConfig config = ASRConfig::defaults(),
        AsrModelVersion version = AsrModelVersion::v3)
    {
        return AsrManager::make(io.get_executor(), config, models(version));
    }

    // io.run returns once nothing is left to do, and future.get then returns the value or rethrows
    // the operation's exception.
    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
        io.restart();
        io.run();
        return future.get();
    }

    ASRResult transcribe(const std::shared_ptr<AsrManager>& target, std::vector<float> samples,
        std::optional<Language> language = std::nullopt)
    {
        TdtDecoderState state(2);
        return run(target->transcribe(std::move(samples), state, language));
    }

    // Returns the caught error only if it has type Error; other exceptions pass through, and a
    // success turns into a runtime_error.
    template <typename Error>
    Error failure(const std::shared_ptr<AsrManager>& target, std::vector<float> samples)
    {
        try {
            (void)transcribe(target, std::move(samples));
        } catch (const Error& error) {
            return error;
        }
        throw std::runtime_error("no failure of the expected type");
    }

    asio::io_context io;
    std::shared_ptr<ScriptedPreprocessor> preprocessor = std::make_shared<ScriptedPreprocessor>();
    std::shared_ptr<ScriptedEncoder> encoder = std::make_shared<ScriptedEncoder>();
    std::shared_ptr<ScriptedPredictor> predictor = std::make_shared<ScriptedPredictor>();
    std::shared_ptr<ScriptedJoint> joint = std::make_shared<ScriptedJoint>();
    testing::LogCapture logs;
};

TEST_F(AsrManagerPipeline, RecordingsShorterThanThreeTenthsOfASecondAreRefused)
{
    const auto target = manager();

    // 0.3 s at 16 kHz is 4800 samples, so 4799 is refused before the preprocessor is called.
    const ASRError error = failure<ASRError>(target, ramp(4799));
    EXPECT_EQ(error.errorCase(), ASRError::Case::invalidAudioData);
    EXPECT_EQ(error.description(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_TRUE(preprocessor->audioLengths.empty());

    // 4800 samples round up to 4 frames of 1280 samples (3.75 rounded up), giving an audio length
    // of 5120.
    EXPECT_EQ(transcribe(target, ramp(4800)).duration, 0.3);
    EXPECT_THAT(preprocessor->audioLengths, ElementsAre(5120));
}

TEST_F(AsrManagerPipeline, AWindowIsPaddedToWholeFramesAndThenToTheModelWindow)
{
    // 48001 samples are 37.5 frames of 1280, so the aligned length is 38 × 1280 = 48640 inside a
    // 240000-sample window.
    const ASRResult result = transcribe(manager(), ramp(48001));

    ASSERT_EQ(preprocessor->signalShapes.size(), 1u);
    EXPECT_EQ(preprocessor->signalShapes[0], (std::vector<std::int64_t> {1, 240000}));
    EXPECT_THAT(preprocessor->audioLengths, ElementsAre(48640));
    // The padding is silence: the aligned length ends on a zero.
    EXPECT_THAT(preprocessor->lastValidSample, ElementsAre(0.0f));
    EXPECT_DOUBLE_EQ(result.duration, 48001.0 / 16000.0);
    EXPECT_GE(result.processingTime, 0.0);
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_FALSE(result.ctcDetectedTerms);
}

TEST_F(AsrManagerPipeline, OneWindowHoldsFifteenSecondsAndLongerRecordingsAreChunked)
{
    const auto target = manager(ASRConfig(16000, TdtConfig::defaults(), 1024, 1));

    (void)transcribe(target, ramp(240000));
    // 240000 samples, 15 s, fit one window and keep their length; one more sample splits the
    // recording into two chunks.
    EXPECT_THAT(preprocessor->audioLengths, ElementsAre(240000));

    (void)transcribe(target, ramp(240001));
    // The second chunk reads from 204800 (one frame of context before 206080) to the end.
    EXPECT_THAT(preprocessor->audioLengths, ElementsAre(240000, 238080, 35201));
    // Every chunk, whatever its length, is handed over in a full 240000-sample window.
    for (const auto& shape : preprocessor->signalShapes)
        EXPECT_EQ(shape, (std::vector<std::int64_t> {1, 240000}));
}

TEST_F(AsrManagerPipeline, TokensBecomeTextTimingsAndConfidence)
{
    // Steps give token, confidence and duration in order; the blank step adds no token, and id 99
    // is missing from the vocabulary.
    joint->plan = {JointStep {1, 0.95f, 2}, JointStep {blankId(AsrModelVersion::v3), 0.9f, 1},
        JointStep {2, 0.85f, 0}, JointStep {99, 0.5f, 1}};

    const ASRResult result = transcribe(manager(), ramp(32000));

    EXPECT_EQ(result.text, "hello world");
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 3u);
    EXPECT_EQ((*result.tokenTimings)[0].token, " hello");
    EXPECT_EQ((*result.tokenTimings)[1].token, " world");
    EXPECT_EQ((*result.tokenTimings)[2].token, "token_99");
    // The blank is left out of the mean: only the three emitted tokens count.
    EXPECT_FLOAT_EQ(result.confidence, (0.95f + 0.85f + 0.5f) / 3.0f);
}

TEST_F(AsrManagerPipeline, AllBlankGivesEmptyTextWithTheFloorConfidence)
{
    // With only the fallback blank, nothing is emitted, and the confidence falls to its floor of
    // 0.1.
    const ASRResult result = transcribe(manager(), ramp(32000));

    EXPECT_EQ(result.text, "");
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
}

TEST_F(AsrManagerPipeline, TheEncoderTakesMissingInputsFromThePreprocessorInput)
{
    // audio_length is not a preprocessor output, so the manager must take it from the
    // preprocessor's input.
    encoder->declared = {"mel", "mel_length", "audio_length"};

    (void)transcribe(manager(), ramp(48001));

    // The names come in the order the inputs are iterated, and the value is the aligned 48640, not
    // the raw 48001.
    EXPECT_THAT(encoder->received, ElementsAre("audio_length", "mel", "mel_length"));
    EXPECT_EQ(encoder->audioLengthSeen, 48640);
}

TEST_F(AsrManagerPipeline, FrontEndFaultsFailWithTheirMessages)
{
    struct Row {
        std::vector<std::string> declared;
        std::set<std::string> omit;
        std::string description;
    };
    // An undeclared input lists both the preprocessor outputs and the fallback inputs, and each
    // missing output has its own message.
    const Row rows[] = {
        {{"mel", "speaker"}, {},
            "ASR processing failed: Missing required encoder input: speaker. Available inputs: mel, mel_length, "
            "fallback inputs: audio_length, audio_signal"},
        {{"mel", "mel_length"}, {"encoder"}, "ASR processing failed: Invalid encoder output"},
        {{"mel", "mel_length"}, {"encoder_length"}, "ASR processing failed: Invalid encoder output length"},
    };
    for (const Row& row : rows) {
        encoder->declared = row.declared;
        encoder->omit = row.omit;
        const ASRError error = failure<ASRError>(manager(), ramp(32000));
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(error.description(), row.description);
    }
    // Each fault stops the pipeline before any joint evaluation.
    EXPECT_EQ(joint->evaluations, 0);
}

TEST_F(AsrManagerPipeline, AManagerWithoutModelsOrAfterCleanupIsNotInitialized)
{
    // Built without models, the manager reports itself unavailable, and recognition fails as not
    // initialized.
    const auto empty = AsrManager::make(io.get_executor());
    EXPECT_FALSE(run(empty->isAvailable()));
    EXPECT_EQ(failure<ASRError>(empty, ramp(32000)).errorCase(), ASRError::Case::notInitialized);

    const auto target = manager();
    EXPECT_TRUE(run(target->isAvailable()));
    // cleanup makes a loaded manager unavailable again, with the same failure, until loadModels
    // restores it.
    run(target->cleanup());
    EXPECT_FALSE(run(target->isAvailable()));
    EXPECT_EQ(failure<ASRError>(target, ramp(32000)).description(),
        "AsrManager not initialized. Call initialize() first.");
    EXPECT_TRUE(logs.anyContains("AsrManager resources cleaned up"));

    run(target->loadModels(models()));
    EXPECT_TRUE(run(target->isAvailable()));
    EXPECT_TRUE(logs.anyContains("Loading AsrManager with provided models"));
    EXPECT_TRUE(logs.anyContains("AsrManager loaded successfully with provided models"));
}

TEST_F(AsrManagerPipeline, TheInputTensorGoesBackToThePoolWhateverTheOutcome)
{
    const auto target = manager();
    (void)transcribe(target, ramp(32000)); // the construction's prewarming has run by now
    // The first recognition has already returned the window tensor, so the pooled count is the
    // baseline for the checks that follow.
    const MLArrayCache::CacheKey window {{1, 240000}, ml::ElementType::float32};
    const std::size_t pooled = MLArrayCache::shared().pooledCount(window);
    ASSERT_GT(pooled, 0u);

    // The encoder throws after the window tensor was taken, and the pool count must still come
    // back unchanged.
    encoder->fail = true;
    EXPECT_THROW((void)transcribe(target, ramp(32000)), ml::ModelError);
    EXPECT_EQ(MLArrayCache::shared().pooledCount(window), pooled);

    encoder->fail = false;
    (void)transcribe(target, ramp(32000));
    EXPECT_EQ(MLArrayCache::shared().pooledCount(window), pooled);
}

TEST_F(AsrManagerPipeline, AV2SetIgnoresALanguageHintOncePerWindow)
{
    // The fallback must be the v2 blank here, or the v3 blank id would be decoded as a token.
    joint->fallback = JointStep {blankId(AsrModelVersion::v2), 0.9f, 1};
    joint->plan = {JointStep {2, 0.9f, 1}};

    const ASRResult result = transcribe(manager(ASRConfig::defaults(), AsrModelVersion::v2), ramp(32000),
        Language::french);

    EXPECT_EQ(result.text, "world");
    // 32000 samples are one window, so exactly one debug message is logged, and the hint leaves
    // the text unchanged.
    EXPECT_THAT(logs.messages(lirra::log::Level::debug),
        ElementsAre("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));
}

TEST_F(AsrManagerPipeline, ALongRecordingReportsItsScheduleOnTheProgressStream)
{
    // A concurrency of 1 processes the chunks one after another on the manager's executor, and no
    // worker pool is logged.
    const auto target = manager(ASRConfig(16000, TdtConfig::defaults(), 1024, 1));
    const auto stream = run(target->transcriptionProgressStream());

    const ASRResult result = transcribe(target, ramp(960000));

    std::vector<double> values;
    while (const auto value = run(stream->next()))
        values.push_back(*value);
    // 960000 samples make 5 chunks; after 0, each value advances by 206080 samples (161 frames of
    // 1280) from the first chunk's 238080, and 1 closes the stream.
    EXPECT_THAT(values, ElementsAre(0.0, 238080.0 / 960000, 444160.0 / 960000, 650240.0 / 960000,
                            856320.0 / 960000, 1.0));
    EXPECT_DOUBLE_EQ(result.duration, 60.0);
    EXPECT_EQ(preprocessor->audioLengths.size(), 5u);
    EXPECT_FALSE(logs.anyContains("worker pool")) << "one worker is the manager itself";
}

TEST_F(AsrManagerPipeline, ALongRecordingRunsOnAPoolOfFourWorkers)
{
    // Every chunk emits token 1 on its first step, and the joined text still reads once as hello.
    joint->plan = {JointStep {1, 0.9f, 1}};

    const ASRResult result = transcribe(manager(), ramp(960000));

    EXPECT_EQ(preprocessor->audioLengths.size(), 5u);
    // The default configuration processes chunks on four workers and logs the pool size once.
    EXPECT_THAT(logs.messages(lirra::log::Level::debug), ElementsAre("ChunkProcessor using worker pool of size 4"));
    EXPECT_EQ(result.text, "hello");
}

TEST_F(AsrManagerPipeline, CancellationDuringAPredictionStopsBeforeTheNextOne)
{
    asio::thread_pool pool(2);
    const auto target = AsrManager::make(pool.get_executor(), ASRConfig::defaults(), models());
    // entered tells the test that the preprocessor has started, and release holds it there until
    // the cancellation has been emitted.
    std::latch entered(1);
    std::latch release(1);
    std::once_flag once;
    // call_once blocks only the first prediction, so the later recognition on the same manager
    // runs through.
    preprocessor->duringPredict = [&] {
        std::call_once(once, [&] {
            entered.count_down();
            release.wait();
        });
    };

    TdtDecoderState state(2);
    asio::cancellation_signal signal;
    auto future = asio::co_spawn(pool, target->transcribe(ramp(32000), state),
        asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    entered.wait();
    // The signal fires while the preprocessor is still running, and the check before the encoder
    // must see it after release.
    signal.emit(asio::cancellation_type::terminal);
    release.count_down();

    try {
        (void)future.get();
        ADD_FAILURE() << "the recognition was not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // The encoder was never reached, so cancellation is honoured between predictions rather than
    // by interrupting one.
    EXPECT_EQ(encoder->calls, 0);

    // The manager stays usable.
    TdtDecoderState fresh(2);
    // 32000 samples at 16 kHz give 2.0 s, and exactly one encoder call shows that the cancelled
    // run left nothing behind.
    EXPECT_EQ(asio::co_spawn(pool, target->transcribe(ramp(32000), fresh), asio::use_future).get().duration, 2.0);
    EXPECT_EQ(encoder->calls, 1);
}

// The three result functions on their own.
class AsrManagerAssembly : public AsrManagerPipeline {
protected:
    std::shared_ptr<AsrManager> target = manager();
};

TEST_F(AsrManagerAssembly, TextJoinsVocabularyEntriesAndTrimsSpacesAndTabs)
{
    struct Row {
        std::vector<int> ids;
        std::string text;
    };
    // Unknown id 99 and empty id 3 add nothing, and s joins hello without a space; only spaces and
    // tabs are trimmed, so newlines stay.
    const Row rows[] = {
        {{}, ""},
        {{1, 2}, "hello world"},
        {{1, 99, 4, 3}, "hellos"},
        {{5}, "end"},
        {{6, 1}, "line\n hello"},
        {{2, 6}, "world line\n"},
        {{0}, "<unk>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(target->convertTokensToText(row.ids), row.text) << ::testing::PrintToString(row.ids);
}

TEST_F(AsrManagerAssembly, TimingsFollowTheEmissionDelayAndDurations)
{
    struct Row {
        std::optional<std::string> delay;
        double firstStart;
    };
    // Start is (frame - delay) × 0.08: unset, unparsable or empty falls back to a delay of 1
    // (frame 10 gives 0.72), 0 gives 0.80, +2 gives 0.64 and -1 gives 0.88.
    for (const Row& row : {Row {std::nullopt, 0.72}, Row {"0", 0.80}, Row {"x", 0.72}, Row {"", 0.72},
             Row {"+2", 0.64}, Row {"-1", 0.88}}) {
        testing::ScopedEnvironment delay("TDT_EMISSION_DELAY_FRAMES", row.delay);
        const auto timings = target->createTokenTimings({1, 99}, {10, 12}, {0.9f, 0.8f}, {2, 0});
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_NEAR(timings[0].startTime, row.firstStart, 1e-9) << row.delay.value_or("unset");
    }
    // The first token ends at 0.72 + 2 × 0.08 = 0.88; the second starts at (12 - 1) × 0.08 = 0.88
    // and, with duration 0, still lasts one frame, to 0.96.
    const auto timings = target->createTokenTimings({1, 99}, {10, 12}, {0.9f, 0.8f}, {2, 0});
    EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
    EXPECT_NEAR(timings[1].startTime, 0.88, 1e-9);
    EXPECT_NEAR(timings[1].endTime, 0.96, 1e-9);
    EXPECT_EQ(timings[0].token, " hello");
    EXPECT_EQ(timings[1].token, "token_99");
    EXPECT_EQ(timings[1].tokenId, 99);
    EXPECT_FLOAT_EQ(timings[1].confidence, 0.8f);
}

TEST_F(AsrManagerAssembly, UnknownDurationsEndAtTheNextTokenAndTimingsAreSortedByFrame)
{
    // With no durations, tokens sort by frame with ties kept in input order, so ids 1 and 4 (frame
    // 5) come before id 2 (frame 30).
    const auto timings = target->createTokenTimings({2, 1, 4}, {30, 5, 5}, {0.5f, 0.6f, 0.7f}, {});

    ASSERT_EQ(timings.size(), 3u);
    EXPECT_THAT(std::vector<int>({timings[0].tokenId, timings[1].tokenId, timings[2].tokenId}), ElementsAre(1, 4, 2));
    // Two tokens at one frame: the first ends 0.08 s after it starts, not where the second starts.
    EXPECT_NEAR(timings[0].endTime, 0.32 + 0.08, 1e-9);
    // The second token ends where id 2 starts, (30 - 1) × 0.08, and the last token gets one frame.
    EXPECT_NEAR(timings[1].endTime, 29 * 0.08, 1e-9);
    EXPECT_NEAR(timings[2].endTime, 29 * 0.08 + 0.08, 1e-9);

    // Mismatched frame or confidence counts give no timings, while one duration for two tokens
    // gives one timing.
    EXPECT_TRUE(target->createTokenTimings({1, 2}, {1}, {0.5f, 0.5f}, {}).empty());
    EXPECT_TRUE(target->createTokenTimings({1, 2}, {1, 2}, {0.5f}, {}).empty());
    EXPECT_EQ(target->createTokenTimings({1, 2}, {1, 2}, {0.5f, 0.5f}, {1}).size(), 1u);
}

TEST_F(AsrManagerAssembly, ConfidenceIsTheClampedMeanOfTheTokens)
{
    // (0.95 + 0.9 + 0.05) / 3 is kept as is, a mean of 0.05 rises to the 0.1 floor, and a true
    // second argument gives 0.1 whatever the confidences.
    EXPECT_FLOAT_EQ(target->calculateConfidence(3, false, {0.95f, 0.9f, 0.05f}), 1.9f / 3.0f);
    EXPECT_FLOAT_EQ(target->calculateConfidence(2, false, {0.05f, 0.05f}), 0.1f);
    EXPECT_FLOAT_EQ(target->calculateConfidence(2, true, {0.9f, 0.9f}), 0.1f);
    EXPECT_TRUE(logs.messages(lirra::log::Level::warning).empty());
    // Fewer confidences than the token count, or none, give 0.5 and log one warning per call,
    // unlike the three calls above.
    EXPECT_FLOAT_EQ(target->calculateConfidence(2, false, {0.9f}), 0.5f);
    EXPECT_FLOAT_EQ(target->calculateConfidence(2, false, {}), 0.5f);
    EXPECT_THAT(logs.messages(lirra::log::Level::warning),
        ElementsAre("Expected token confidences but got none - this should not happen",
            "Expected token confidences but got none - this should not happen"));
}

} // namespace
} // namespace audrel
