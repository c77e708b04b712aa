/*
 * Tests the offline transcription manager over four stub networks, running its coroutines on a
 * local io_context through runOn. The fixture writes a 1024-entry vocabulary and makes the joint
 * emit one word per frame. A recording of N frames should therefore read as frameWords(N), and any
 * repeat or gap in merging windows shows in the text. The tests check that loadModels must succeed
 * before transcription, which files open with which compute settings, how a recording is cut into
 * zero-padded windows, and how missing outputs and cancellation end a call. They also check that
 * cleanup, reset and the streaming calls leave no state behind.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "DownloadTestSupport.h"
#include "ManagerHarness.h"
#include "UnifiedDoubles.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/unified/UnifiedAsrManager.h"

namespace audrel {
namespace {

using testing::errorOf;
using testing::frameNumberedSamples;
using testing::frameWords;
using testing::runOn;
using testing::StubNetworks;
using lirra::log::Level;

// Arguments in the order metadataConfig passes them: 70 left, 13 chunk and 13 right context
// frames, 16000 Hz, 1280 samples per frame, 128 mel features, 2 decoder layers of 640, blank id
// 1024 and at most 10 symbols per frame.
UnifiedConfig applicationConfig() { return UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10); }

// A manager on the application's geometry over the four stand-ins: the joint emits, once per
// frame, the word whose id the frame's samples carry. vocab.json names ids 0...1023 "▁w<id>".
class UnifiedAsrManagerTest : public ::testing::Test {
protected:
    UnifiedAsrManagerTest()
    {
        nlohmann::json vocab = nlohmann::json::object();
        // Id 1024 is the blank, so the vocabulary stops just below it.
        for (int id = 0; id < 1024; ++id)
            vocab[std::to_string(id)] = "▁w" + std::to_string(id);
        testing::writeFile(folder / "vocab.json", vocab.dump());
        // Makes each frame yield its own word once, which lets the expected text be computed from
        // the frame count alone.
        stubs.joint->emitFrameValue = true;
    }

    std::shared_ptr<UnifiedAsrManager> makeManager(std::optional<ml::ModelConfiguration> configuration = std::nullopt,
        UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8)
    {
        return UnifiedAsrManager::make(io.get_executor(), configuration, applicationConfig(), precision, stubs.opener());
    }

    std::string transcribe(std::vector<float> samples) { return runOn(io, manager->transcribe(std::move(samples))); }

    void load() { runOn(io, manager->loadModels(folder.path())); }

    testing::TemporaryFolder folder;
    testing::LogCapture logs;
    // Hidden size 640, blank 1024 and 1280 samples per frame, matching applicationConfig.
    StubNetworks stubs {640, 1024, 1280};
    asio::io_context io;
    // Declared last: make reads io and stubs, and members are built in declaration order.
    std::shared_ptr<UnifiedAsrManager> manager = makeManager();
};

TEST_F(UnifiedAsrManagerTest, FailsUntilLoadedAndOpensNothingBefore)
{
    EXPECT_EQ(UnifiedAsrManager::displayName, "Parakeet Unified 0.6B (offline 15s batch)");
    // An empty and a one-second recording both fail as notInitialized, so the loaded check comes
    // before the empty-recording shortcut.
    for (std::size_t samples : {0u, 16000u}) {
        const auto error = errorOf<ASRError>([&] { transcribe(std::vector<float>(samples)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), ASRError::Case::notInitialized);
    }
    // Neither make nor a failed transcribe opens a file or runs a network.
    EXPECT_TRUE(stubs.openings().empty());
    EXPECT_EQ(stubs.totalCalls(), 0);
}

TEST_F(UnifiedAsrManagerTest, AnEmptyRecordingIsEmptyTextWithoutAnyNetworkRun)
{
    load();
    // Once loaded, an empty recording returns at once with no network run.
    EXPECT_EQ(transcribe({}), "");
    EXPECT_EQ(stubs.totalCalls(), 0);
}

struct ConfigurationRow {
    const char* label;
    std::optional<ml::ComputeUnits> given; // nothing: no configuration
    UnifiedEncoderPrecision precision;
    std::string encoderFile;
    ml::ComputeUnits encoderUnits;
    bool encoderLowPrecision;
};

TEST_F(UnifiedAsrManagerTest, OpensTheFourNetworksWithTheirConfigurations)
{
    // Without a configuration, the encoder gets cpuAndNeuralEngine with low-precision
    // accumulation. With all and int8, the units become cpuAndNeuralEngine and low precision is
    // off. With all and fp16, all stays and the fp16 file opens. With cpuOnly, the encoder stays
    // on the CPU.
    const ConfigurationRow rows[] = {
        {"default", std::nullopt, UnifiedEncoderPrecision::int8, "parakeet_unified_encoder_int8.gguf",
            ml::ComputeUnits::cpuAndNeuralEngine, true},
        {"all with int8", ml::ComputeUnits::all, UnifiedEncoderPrecision::int8, "parakeet_unified_encoder_int8.gguf",
            ml::ComputeUnits::cpuAndNeuralEngine, false},
        {"all with fp16", ml::ComputeUnits::all, UnifiedEncoderPrecision::fp16, "parakeet_unified_encoder.gguf",
            ml::ComputeUnits::all, true},
        {"cpu only with int8", ml::ComputeUnits::cpuOnly, UnifiedEncoderPrecision::int8,
            "parakeet_unified_encoder_int8.gguf", ml::ComputeUnits::cpuOnly, true},
    };
    for (const ConfigurationRow& row : rows) {
        SCOPED_TRACE(row.label);
        // Fresh stubs per row, so openings holds only this row's four files.
        StubNetworks networks(640, 1024, 1280);
        std::optional<ml::ModelConfiguration> given;
        if (row.given)
            given = ml::ModelConfiguration {*row.given, true, 0};
        auto subject = UnifiedAsrManager::make(io.get_executor(), given, applicationConfig(), row.precision, networks.opener());

        runOn(io, subject->loadModels(folder.path()));

        const auto openings = networks.openings();
        ASSERT_EQ(openings.size(), 4u);
        EXPECT_EQ(openings[0].fileName, "parakeet_unified_preprocessor.gguf");
        EXPECT_EQ(openings[1].fileName, row.encoderFile);
        EXPECT_EQ(openings[2].fileName, "parakeet_unified_decoder.gguf");
        EXPECT_EQ(openings[3].fileName, "parakeet_unified_joint_decision_single_step.gguf");
        // Preprocessor, decoder and joint run on the CPU in every row; only the encoder follows
        // the configuration.
        for (std::size_t i : {0u, 2u, 3u})
            EXPECT_EQ(openings[i].configuration.computeUnits, ml::ComputeUnits::cpuOnly) << openings[i].fileName;
        EXPECT_EQ(openings[1].configuration.computeUnits, row.encoderUnits);
        EXPECT_EQ(openings[1].configuration.allowLowPrecisionAccumulationOnGPU, row.encoderLowPrecision);
    }
    // The log capture spans all rows, so these lines only have to appear once.
    const auto info = logs.messages(Level::info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                  "Loading Parakeet Unified offline models from " + folder.path().string() + "..."),
        info.end());
    // 15 s is the 240000-sample window at 16000 Hz. 2 s is the 32000 samples between the
    // 239360-sample audio limit and the 207360-sample step between windows.
    EXPECT_NE(std::find(info.begin(), info.end(), "Parakeet Unified offline models loaded (15 s window, 2 s overlap)."),
        info.end());
}

struct WindowRow {
    std::size_t samples;
    std::vector<int> lengths;
};

TEST_F(UnifiedAsrManagerTest, CutsTheRecordingIntoWindowsAndMergesThemWithoutRepeats)
{
    // Each window holds at most 239360 samples (187 frames of 1280) and starts 207360 samples (162
    // frames) after the previous one. For 450000 samples, windows start at 0, 207360 and 414720,
    // and the last holds 450000 - 414720 = 35280.
    const WindowRow rows[] = {
        {200000, {200000}},
        {239360, {239360}},
        {240000, {239360, 32640}},
        {446720, {239360, 239360}},
        {450000, {239360, 239360, 35280}},
    };
    load();
    for (const WindowRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.samples) + " samples");
        // Fresh stubs per row, so the recorded windows belong to this recording alone.
        StubNetworks networks(640, 1024, 1280);
        networks.joint->emitFrameValue = true;
        auto subject = UnifiedAsrManager::make(io.get_executor(), std::nullopt, applicationConfig(),
            UnifiedEncoderPrecision::int8, networks.opener());
        runOn(io, subject->loadModels(folder.path()));
        const std::vector<float> samples = frameNumberedSamples(row.samples);

        const std::string text = runOn(io, subject->transcribe(samples));

        // Ceiling of samples / 1280: 450000 gives 352 frames. The text must list each frame's word
        // exactly once even though the windows overlap.
        const int frames = static_cast<int>((row.samples + 1279) / 1280);
        EXPECT_EQ(text, frameWords(frames));
        const auto windows = networks.preprocessor->windows();
        ASSERT_EQ(windows.size(), row.lengths.size());
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const std::size_t start = w * 207360;
            const std::size_t length = static_cast<std::size_t>(row.lengths[w]);
            EXPECT_EQ(windows[w].audioLength, row.lengths[w]) << "window " << w;
            // Each window buffer is 240000 samples long whatever its audio length; the rest is
            // zero padding.
            ASSERT_EQ(windows[w].samples.size(), 240000u) << "window " << w;
            EXPECT_TRUE(std::equal(windows[w].samples.begin(), windows[w].samples.begin() + static_cast<std::ptrdiff_t>(length),
                samples.begin() + static_cast<std::ptrdiff_t>(start)))
                << "window " << w << " holds the samples from " << start;
            EXPECT_TRUE(std::all_of(windows[w].samples.begin() + static_cast<std::ptrdiff_t>(length), windows[w].samples.end(),
                [](float value) { return value == 0.0f; }))
                << "window " << w << " is zero after its audio";
        }
    }
}

struct BrokenRow {
    const char* label;
    testing::StubNetwork* network;
    const char* omitted;
    int healthyCalls;
    std::string message;
};

TEST_F(UnifiedAsrManagerTest, MissingOutputsFailTheWholeRecording)
{
    // healthyCalls is how many calls to that network still succeed. The encoder row lets the first
    // window pass and fails in the second of the two windows a 240000-sample recording needs.
    const BrokenRow rows[] = {
        {"mel", stubs.preprocessor.get(), "mel", 0, "Unified preprocessor failed to produce mel output"},
        {"mel length", stubs.preprocessor.get(), "mel_length", 0, "Unified preprocessor failed to produce mel output"},
        {"encoder", stubs.encoder.get(), "encoder", 0, "Unified encoder failed to produce output"},
        {"encoder length in the second window", stubs.encoder.get(), "encoder_length", 1,
            "Unified encoder failed to produce output"},
        {"decoder state", stubs.predictor.get(), "c_out", 0, "Unified decoder failed"},
        {"token id", stubs.joint.get(), "token_id", 0, "Unified joint decision missing token_id"},
    };
    load();
    for (const BrokenRow& row : rows) {
        SCOPED_TRACE(row.label);
        // The stubs are shared across rows, so the cut-off is counted from the calls this network
        // has already served.
        const int healthy = row.network->calls() + row.healthyCalls;
        testing::StubNetwork* network = row.network;
        const std::string omitted = row.omitted;
        // The hook clears the set on every call, so healthy calls get every output and later calls
        // lose only the named one.
        network->beforePrediction = [network, healthy, omitted](int call) {
            network->omittedOutputs.clear();
            if (call >= healthy)
                network->omittedOutputs = {omitted};
        };

        const auto error = errorOf<ASRError>([&] { transcribe(frameNumberedSamples(240000)); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), ASRError::Case::processingFailed);
        // The mel and mel_length rows share one message, so either missing output fails the same
        // way.
        EXPECT_EQ(error->payload(), row.message);
        // Clearing the hook and the set gives the next row and the final check whole networks.
        network->beforePrediction = {};
        network->omittedOutputs.clear();
    }
    // 240000 samples are 188 frames (187.5 rounded up).
    EXPECT_EQ(transcribe(frameNumberedSamples(240000)), frameWords(188)) << "the next recording is whole again";
}

struct CancellationRow {
    const char* label;
    std::function<testing::StubNetwork&(StubNetworks&)> network; // the one whose call fires the signal
    int onCall;
    std::vector<int> calls; // preprocessor, encoder, predictor, joint
};

testing::StubNetwork& preprocessorOf(StubNetworks& networks) { return *networks.preprocessor; }
testing::StubNetwork& encoderOf(StubNetworks& networks) { return *networks.encoder; }
testing::StubNetwork& jointOf(StubNetworks& networks) { return *networks.joint; }

TEST_F(UnifiedAsrManagerTest, CancellationStopsBeforeTheNextNetworkRun)
{
    // Each frame takes two joint calls: its word, then blank because that word was just fed. The
    // counts fit one predictor run before the first frame plus one per word. Cancelling at joint
    // call 5, the blank of frame 3, leaves 4 predictor and 6 joint calls. Cancelling at the second
    // preprocessor call leaves the first window's 187 frames decoded: 188 predictor and 374 joint
    // calls.
    const CancellationRow rows[] = {
        {"while the preprocessor runs", preprocessorOf, 0, {1, 0, 0, 0}},
        {"while the encoder runs", encoderOf, 0, {1, 1, 0, 0}},
        {"inside the decoding loop", jointOf, 5, {1, 1, 4, 6}},
        {"in the second window", preprocessorOf, 1, {2, 1, 188, 374}},
    };
    for (const CancellationRow& row : rows) {
        SCOPED_TRACE(row.label);
        StubNetworks networks(640, 1024, 1280);
        networks.joint->emitFrameValue = true;
        auto subject = UnifiedAsrManager::make(io.get_executor(), std::nullopt, applicationConfig(),
            UnifiedEncoderPrecision::int8, networks.opener());
        runOn(io, subject->loadModels(folder.path()));
        asio::cancellation_signal cancel;
        // The manager shares `io`: the signal fires on the thread that runs the networks.
        const int onCall = row.onCall;
        // Fires during the network's call number onCall. The expected counts show that call
        // completes and no later network runs.
        row.network(networks).beforePrediction = [&cancel, onCall](int call) {
            if (call == onCall)
                cancel.emit(asio::cancellation_type::terminal);
        };

        const auto error = errorOf<std::system_error>(
            [&] { runOn(io, subject->transcribe(frameNumberedSamples(450000)), &cancel); });

        ASSERT_TRUE(error);
        // Cancellation surfaces as operation_aborted in a std::system_error, not as an ASRError.
        EXPECT_EQ(error->code(), asio::error::operation_aborted);
        EXPECT_EQ((std::vector<int> {networks.preprocessor->calls(), networks.encoder->calls(), networks.predictor->calls(),
                      networks.joint->calls()}),
            row.calls);

        row.network(networks).beforePrediction = {};
        // A short follow-up call on the same manager must succeed, so a cancelled run leaves no
        // half-decoded state.
        EXPECT_EQ(runOn(io, subject->transcribe(frameNumberedSamples(2560))), "w1 w2")
            << "a cancelled call leaves nothing behind";
    }
}

TEST_F(UnifiedAsrManagerTest, AFailedLoadKeepsWhatItOpenedAndStaysUnusable)
{
    stubs.unopenable = {"parakeet_unified_joint_decision_single_step.gguf"};
    EXPECT_THROW(load(), ml::ModelError);
    // All four openings are recorded, the failed joint one included, because the opener records
    // before it throws.
    EXPECT_EQ(stubs.openings().size(), 4u);
    auto error = errorOf<ASRError>([&] { transcribe(frameNumberedSamples(16000)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ASRError::Case::notInitialized);

    stubs.unopenable.clear();
    std::filesystem::remove(folder / "vocab.json");
    // The networks now open, but the vocabulary read fails and its std::system_error reaches the
    // caller as is.
    EXPECT_THROW(load(), std::system_error) << "an unreadable vocabulary propagates";
    error = errorOf<ASRError>([&] { transcribe(frameNumberedSamples(16000)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ASRError::Case::notInitialized);
    // No failed load, and no refused transcription, ever ran a network.
    EXPECT_EQ(stubs.totalCalls(), 0);
}

TEST_F(UnifiedAsrManagerTest, AFailedReloadDoesNotMixTheOldVocabularyWithNewNetworks)
{
    load();
    EXPECT_EQ(transcribe(frameNumberedSamples(2560)), "w1 w2");
    stubs.unopenable = {"parakeet_unified_decoder.gguf"};
    // The failed reload must leave the manager unusable rather than keep the earlier vocabulary
    // next to partly reopened networks.
    EXPECT_THROW(load(), ml::ModelError);
    const auto error = errorOf<ASRError>([&] { transcribe(frameNumberedSamples(2560)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ASRError::Case::notInitialized);
}

TEST_F(UnifiedAsrManagerTest, CleanupReleasesTheNetworksAndAllowsAnotherLoad)
{
    load();
    EXPECT_EQ(transcribe(frameNumberedSamples(2560)), "w1 w2");
    runOn(io, manager->cleanup());
    EXPECT_TRUE(logs.anyContains("UnifiedAsrManager resources cleaned up"));
    // A use count of 1 means the StubNetworks holds the only remaining reference.
    EXPECT_EQ(stubs.preprocessor.use_count(), 1) << "the manager holds no network any more";
    EXPECT_EQ(stubs.joint.use_count(), 1);
    const auto error = errorOf<ASRError>([&] { transcribe(frameNumberedSamples(2560)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), ASRError::Case::notInitialized);

    load();
    EXPECT_EQ(transcribe(frameNumberedSamples(2560)), "w1 w2");
}

TEST_F(UnifiedAsrManagerTest, TheStreamingSideTranscribesTheBufferAtFinish)
{
    load();
    std::vector<std::string> reported;
    runOn(io, manager->setPartialTranscriptCallback([&reported](const std::string& text) { reported.push_back(text); }));
    const std::vector<float> samples = frameNumberedSamples(300000);
    runOn(io, manager->appendAudio(AudioBuffer {{samples.begin(), samples.begin() + 100000}}));
    runOn(io, manager->appendAudio(AudioBuffer {{samples.begin() + 100000, samples.end()}}));
    runOn(io, manager->processBufferedAudio());
    // Appending and processBufferedAudio only buffer; nothing runs before finish.
    EXPECT_EQ(stubs.totalCalls(), 0) << "nothing runs before finish";

    // 300000 samples are 235 frames (234.375 rounded up), transcribed as one recording across the
    // two appended buffers.
    EXPECT_EQ(runOn(io, manager->finish()), frameWords(235));
    EXPECT_EQ(runOn(io, manager->getPartialTranscript()), frameWords(235));
    EXPECT_EQ(runOn(io, manager->finish()), "") << "the buffer was emptied";
    // The callback reports each finish result, the empty second one included.
    EXPECT_EQ(reported, (std::vector<std::string> {frameWords(235), ""}));

    runOn(io, manager->appendAudio(AudioBuffer {frameNumberedSamples(2560)}));
    // reset drops the appended audio, so finish has nothing to transcribe and the partial
    // transcript is cleared.
    runOn(io, manager->reset());
    EXPECT_EQ(runOn(io, manager->finish()), "");
    EXPECT_EQ(runOn(io, manager->getPartialTranscript()), "");
}

TEST_F(UnifiedAsrManagerTest, ConvertsBuffersToMonoFirst)
{
    load();
    std::vector<float> stereo;
    // Each sample becomes a pair at -0.25 and +0.25 around it, so averaging the two channels
    // restores it. 3840 samples per channel are three frames.
    for (const float sample : frameNumberedSamples(3840)) {
        stereo.push_back(sample - 0.25f);
        stereo.push_back(sample + 0.25f);
    }
    EXPECT_EQ(runOn(io, manager->transcribe(AudioBuffer {stereo, 2, 16000})), "w1 w2 w3");
}

TEST_F(UnifiedAsrManagerTest, TranscriptionsRunOneAtATime)
{
    // A two-thread pool lets two transcriptions overlap unless the manager serialises them.
    asio::thread_pool pool(2);
    auto shared = UnifiedAsrManager::make(pool.get_executor(), std::nullopt, applicationConfig(),
        UnifiedEncoderPrecision::int8, stubs.opener());
    runOn(io, shared->loadModels(folder.path()));
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    int mostActive = 0;
    // Each run waits a moment for another one to join it: only a missing strand lets one in.
    stubs.preprocessor->whilePredicting = [&] {
        std::unique_lock lock(mutex);
        mostActive = std::max(mostActive, ++active);
        changed.notify_all();
        // Waits up to 200 ms for a second run to join. When runs are serialised this times out and
        // mostActive stays 1.
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return active > 1; });
        --active;
    };
    std::vector<std::string> texts;
    // Errors are dropped, so a failed run shows up as a missing text below.
    auto record = [&texts](std::exception_ptr error, std::string text) {
        if (!error)
            texts.push_back(std::move(text));
    };
    asio::co_spawn(io, shared->transcribe(frameNumberedSamples(2560)), record);
    asio::co_spawn(io, shared->transcribe(frameNumberedSamples(3840)), record);
    // Lets run proceed even if earlier runOn calls left io stopped.
    io.restart();
    io.run();
    // Waits for the pool's work to end before the counters and texts are read.
    pool.join();

    EXPECT_EQ(mostActive, 1);
    // Completion order is not fixed, so the texts are sorted before comparing.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string> {"w1 w2", "w1 w2 w3"}));
}

} // namespace
} // namespace audrel
