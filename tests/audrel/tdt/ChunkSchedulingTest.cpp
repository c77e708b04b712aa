/*
 * Drives ChunkProcessor::decodeChunks against fake workers that record each window they receive
 * and answer with words derived from its frame range, so any schedule can be compared with a plain
 * in-order loop over the chunk plan. Script is the state that the fakes and each test share:
 * recorded calls, sample probes, finish order, running counts, and latches keyed by global frame
 * offset. A latch can hold a chunk before it answers or release another chunk after it answers.
 * Fixture owns an eight-thread pool, ramp audio whose sample values equal their indices, the
 * processor and the workers; run blocks the test thread on the spawned decode. Tests set up gates
 * before calling run and read Script only afterwards.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <numeric>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/ChunkProcessor.h"
#include "audrel/shared/Cancellation.h"

namespace audrel {
namespace {

using ::testing::ElementsAre;

// What the fake workers share: the calls they saw, and optional gates that fix the order in
// which chunks finish.
struct Script {
    std::mutex mutex;
    std::vector<ChunkInference> calls; // without samples beyond the first and last values
    std::vector<float> firstSample;
    std::vector<float> lastAudioSample;
    std::vector<float> firstPadding;
    std::vector<int> finishedOffsets;
    std::map<int, std::shared_ptr<std::latch>> gateByOffset;     // wait before answering
    std::map<int, std::shared_ptr<std::latch>> releaseByOffset;  // count down after answering
    // The chunk whose global frame offset equals this value throws processingFailed instead of
    // answering.
    std::optional<int> failingOffset;
    // Counted down when each of these chunks starts.
    std::shared_ptr<std::latch> started;
    // Only offsets listed here count down started, so a gate set to that same latch opens once all
    // of them have begun.
    std::vector<int> countedStarts;
    std::function<void(int)> onStart;
    // Counts the tasks inside compute right now and the highest count seen; tests compare that
    // peak with the worker count.
    std::atomic<int> running {0};
    std::atomic<int> maxRunning {0};
};

// Words every fifth global frame of the window's audio, past the context frame.
TdtHypothesis wordsOf(const ChunkInference& inference)
{
    TdtHypothesis hypothesis;
    const int from = inference.globalFrameOffset + inference.contextFrameAdjustment;
    const int to = inference.globalFrameOffset + inference.actualAudioFrames;
    // Example with offset 160, adjustment 1 and 28 audio frames: from is 161 and to is 188, so the
    // first multiple of five is 165 and the tokens are 1165, 1170, 1175, 1180 and 1185.
    for (int frame = (from + 4) / 5 * 5; frame < to; frame += 5) {
        hypothesis.ySequence.push_back(1000 + frame);
        hypothesis.timestamps.push_back(frame);
        hypothesis.tokenConfidences.push_back(0.9f);
        hypothesis.tokenDurations.push_back(1);
    }
    return hypothesis;
}

// Stands in for a model worker: each call is counted, probed and recorded, may block on Script's
// latches, and then returns wordsOf the window or throws.
class FakeWorker final : public ChunkWorker {
public:
    FakeWorker(asio::any_io_executor executor, Script& script) : strand_(asio::make_strand(executor)), script_(script) {}

    asio::awaitable<TdtHypothesis> executeChunkInference(ChunkInference inference, TdtDecoderState& state) override
    {
        // The body runs on this worker's own strand, and a gate wait blocks its thread, so a
        // waiting chunk ties up one pool thread and that strand.
        co_return co_await asio::co_spawn(strand_, compute(std::move(inference), state), asio::use_awaitable);
    }

private:
    asio::awaitable<TdtHypothesis> compute(ChunkInference inference, TdtDecoderState& state)
    {
        const int offset = inference.globalFrameOffset;
        const int now = ++script_.running;
        int seen = script_.maxRunning.load();
        // compare_exchange_weak reloads seen when it fails, so the loop stops once another task
        // has stored a peak at least as high or this task stores its own.
        while (now > seen && !script_.maxRunning.compare_exchange_weak(seen, now)) {
        }
        std::shared_ptr<std::latch> gate;
        std::shared_ptr<std::latch> release;
        {
            std::lock_guard lock(script_.mutex);
            script_.firstSample.push_back(inference.samples.front());
            // originalLength counts the real audio in the window, so index originalLength - 1 is
            // its last real sample; on the ramp, that value is its global sample index.
            script_.lastAudioSample.push_back(inference.samples[static_cast<std::size_t>(inference.originalLength - 1)]);
            script_.firstPadding.push_back(
                inference.originalLength < 240000 ? inference.samples[static_cast<std::size_t>(inference.originalLength)] : 0.0f);
            ChunkInference record = inference;
            record.samples.resize(0);
            script_.calls.push_back(record);
            if (auto found = script_.gateByOffset.find(offset); found != script_.gateByOffset.end())
                gate = found->second;
            if (auto found = script_.releaseByOffset.find(offset); found != script_.releaseByOffset.end())
                release = found->second;
        }
        // onStart runs before started is counted down, so its side effect, such as stopping the
        // caller, is already in place before any chunk gated on started can continue.
        if (script_.onStart)
            script_.onStart(offset);
        if (script_.started
            && std::find(script_.countedStarts.begin(), script_.countedStarts.end(), offset) != script_.countedStarts.end())
            script_.started->count_down();
        if (gate)
            gate->wait();
        EXPECT_EQ(state.lastToken, std::nullopt); // a fresh state per chunk
        TdtHypothesis hypothesis;
        std::exception_ptr failure;
        // The cancellation check, the scripted failure and the result are all caught rather than
        // thrown at once, so the finish bookkeeping below runs on every path.
        try {
            throwIfCancelled(inference.cancellation);
            if (script_.failingOffset == offset)
                throw ASRError::processingFailed("chunk failed");
            hypothesis = wordsOf(inference);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(script_.mutex);
            // The finish is logged and running is lowered before release opens the next gate, so
            // the next chunk in a test's order is always logged after this one.
            script_.finishedOffsets.push_back(offset);
        }
        --script_.running;
        if (release)
            release->count_down();
        if (failure)
            std::rethrow_exception(failure);
        co_return hypothesis;
    }

    asio::strand<asio::any_io_executor> strand_;
    Script& script_;
};

// Each sample's value equals its index, so a probed value shows which input sample a window
// started or ended on.
std::shared_ptr<std::vector<float>> rampSamples(std::size_t count)
{
    auto samples = std::make_shared<std::vector<float>>(count);
    std::iota(samples->begin(), samples->end(), 0.0f);
    return samples;
}

struct Fixture {
    // samples is declared before processor, so it is filled before the sample source built from it
    // is constructed.
    explicit Fixture(std::size_t sampleCount, int workers)
        : samples(rampSamples(sampleCount))
        , processor(std::make_shared<ArrayAudioSampleSource>(*samples), ASRConfig {})
    {
        for (int i = 0; i < workers; ++i)
            pool.push_back(std::make_shared<FakeWorker>(threads.get_executor(), script));
    }

    std::vector<std::vector<TimedToken>> run(std::stop_token cancellation = {})
    {
        ChunkProcessor::ProgressHandler progress = [this](double value) -> asio::awaitable<void> {
            progressValues.push_back(value);
            co_return;
        };
        auto decoding = processor.decodeChunks(pool, threads.get_executor(), 2, std::nullopt, progress, cancellation);
        // The decode is spawned onto the pool, and the test thread blocks on the future, which
        // rethrows whatever the decode threw.
        return asio::co_spawn(threads, std::move(decoding), asio::use_future).get();
    }

    // Runs to its failure and joins the pool before the failure is looked at: pool threads drop
    // their references to the exception when the coroutine frames go, and ThreadSanitizer does
    // not see the atomic reference count inside libstdc++.
    std::exception_ptr runToFailure(std::stop_token cancellation = {})
    {
        std::exception_ptr failure;
        try {
            run(cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        threads.join();
        return failure;
    }

    // What a one-worker loop over the plan gives.
    std::vector<std::vector<TimedToken>> sequential() const
    {
        std::vector<std::vector<TimedToken>> results;
        for (const auto& chunk : processor.chunkPlan()) {
            // Samples stay empty because wordsOf reads only the three frame fields, so the
            // expected tokens need no audio.
            ChunkInference inference;
            inference.globalFrameOffset = chunk.globalFrameOffset();
            inference.contextFrameAdjustment = chunk.contextFrameAdjustment();
            inference.actualAudioFrames = chunk.actualAudioFrames();
            results.push_back(ChunkProcessor::timedTokens(wordsOf(inference)));
        }
        return results;
    }

    // With eight threads, four workers blocked in gate waits still leave four threads to run the
    // decode and the other tasks.
    asio::thread_pool threads {8};
    Script script;
    std::shared_ptr<std::vector<float>> samples;
    ChunkProcessor processor;
    std::vector<std::shared_ptr<ChunkWorker>> pool;
    std::vector<double> progressValues;
};

TEST(ChunkSchedulingTest, ChunkTaskPassesThePaddedWindowAndItsFrames)
{
    // The 240001 samples split into two windows: the first holds samples 0 to 238079, and the
    // second starts at frame 160 (sample 204800, which is 160 × 1280) with one context frame and
    // holds 35201 samples ending at sample 240000.
    Fixture fixture(240001, 1);
    const auto results = fixture.run();
    ASSERT_EQ(fixture.script.calls.size(), 2u);
    const ChunkInference& last = fixture.script.calls[1];
    EXPECT_EQ(last.originalLength, 35201);
    EXPECT_EQ(last.actualAudioFrames, 28);
    EXPECT_EQ(last.contextFrameAdjustment, 1);
    EXPECT_EQ(last.globalFrameOffset, 160);
    EXPECT_TRUE(last.isLastChunk);
    EXPECT_FALSE(fixture.script.calls[0].isLastChunk);
    EXPECT_THAT(fixture.script.firstSample, ElementsAre(0.0f, 204800.0f));
    EXPECT_THAT(fixture.script.lastAudioSample, ElementsAre(238079.0f, 240000.0f));
    EXPECT_THAT(fixture.script.firstPadding, ElementsAre(0.0f, 0.0f));
    // Only one progress value is expected for two chunks: 238080, the first window's audio length,
    // divided by 240001.
    EXPECT_THAT(fixture.progressValues, ElementsAre(238080.0 / 240001));
    EXPECT_EQ(results, fixture.sequential());
}

TEST(ChunkSchedulingTest, OutOfOrderCompletionGivesTheSequentialResult)
{
    Fixture fixture(960000, 4);
    const auto plan = fixture.processor.chunkPlan();
    ASSERT_EQ(plan.size(), 5u);
    // Chunks finish in the order 2, 0, 3, 1, 4; chunk 2 waits until the first four all run.
    const std::vector<int> order {2, 0, 3, 1, 4};
    fixture.script.started = std::make_shared<std::latch>(4);
    for (int index = 0; index < 4; ++index)
        fixture.script.countedStarts.push_back(plan[static_cast<std::size_t>(index)].globalFrameOffset());
    // Chunk 2 is gated on started, so it can answer only after chunks 0 to 3 have all begun; this
    // also proves that four run at once.
    fixture.script.gateByOffset[plan[2].globalFrameOffset()] = fixture.script.started;
    // Each chunk after the first in order waits on a latch that the previous one counts down after
    // answering: chunk 0 waits on chunk 2, chunk 3 on chunk 0, chunk 1 on chunk 3, and chunk 4 on
    // chunk 1.
    for (std::size_t i = 1; i < order.size(); ++i) {
        auto latch = std::make_shared<std::latch>(1);
        fixture.script.gateByOffset[plan[static_cast<std::size_t>(order[i])].globalFrameOffset()] = latch;
        fixture.script.releaseByOffset[plan[static_cast<std::size_t>(order[i - 1])].globalFrameOffset()] = latch;
    }
    const auto results = fixture.run();
    std::vector<int> finished;
    for (int offset : fixture.script.finishedOffsets)
        finished.push_back(offset);
    std::vector<int> expected;
    for (int index : order)
        expected.push_back(plan[static_cast<std::size_t>(index)].globalFrameOffset());
    EXPECT_EQ(finished, expected);
    EXPECT_EQ(fixture.script.maxRunning.load(), 4);
    EXPECT_EQ(results, fixture.sequential());
    EXPECT_EQ(fixture.processor.mergeAll(results, std::nullopt), fixture.processor.mergeAll(fixture.sequential(), std::nullopt));
    // Progress rises by 206080 samples per chunk, and five chunks give four values.
    EXPECT_THAT(fixture.progressValues,
        ElementsAre(238080.0 / 960000, 444160.0 / 960000, 650240.0 / 960000, 856320.0 / 960000));
}

TEST(ChunkSchedulingTest, OneWorkerDecodesInScheduleOrder)
{
    Fixture fixture(960000, 1);
    const auto results = fixture.run();
    std::vector<int> offsets;
    for (const auto& call : fixture.script.calls)
        offsets.push_back(call.globalFrameOffset);
    // With one worker, calls arrive in plan order: offset 0, then steps of 160 and 161 frames.
    EXPECT_THAT(offsets, ElementsAre(0, 160, 321, 482, 643));
    EXPECT_EQ(fixture.script.maxRunning.load(), 1);
    EXPECT_EQ(results, fixture.sequential());
}

TEST(ChunkSchedulingTest, AFailingChunkStopsTheOthersAndIsPassedOn)
{
    Fixture fixture(960000, 4);
    // Offset 160 is the second chunk of the plan, as OneWorkerDecodesInScheduleOrder shows.
    fixture.script.failingOffset = 160;
    const std::exception_ptr failure = fixture.runToFailure();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ASRError& error) {
        EXPECT_EQ(error.payload(), "chunk failed");
    }
    // Every task that started has finished before the failure came back.
    std::lock_guard lock(fixture.script.mutex);
    // Equal counts mean no started task was abandoned: every recorded call also reached its finish
    // record before the failure came back.
    EXPECT_EQ(fixture.script.finishedOffsets.size(), fixture.script.calls.size());
    EXPECT_EQ(fixture.script.running.load(), 0);
}

TEST(ChunkSchedulingTest, CancellationOfTheCallerStopsEveryTask)
{
    Fixture fixture(960000, 2);
    std::stop_source caller;
    // Once both first chunks run, chunk 1 cancels the caller; chunk 0 ends first, then chunk 1.
    fixture.script.onStart = [&caller](int offset) {
        if (offset == 160)
            caller.request_stop();
    };
    fixture.script.started = std::make_shared<std::latch>(2);
    fixture.script.countedStarts = {0, 160};
    // Chunk 0 waits until both chunks have started, and by then chunk 1's onStart has already
    // stopped the caller; chunk 1 in turn waits for chunk 0 to answer.
    fixture.script.gateByOffset[0] = fixture.script.started;
    auto afterFirst = std::make_shared<std::latch>(1);
    fixture.script.releaseByOffset[0] = afterFirst;
    fixture.script.gateByOffset[160] = afterFirst;
    const std::exception_ptr failure = fixture.runToFailure(caller.get_token());
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // The caller's cancellation comes back as operation_aborted, not as an ASRError.
        EXPECT_EQ(error.code(), std::error_code(asio::error::operation_aborted));
    }
    // Both running chunks were stopped and awaited; nothing further was scheduled.
    std::lock_guard lock(fixture.script.mutex);
    EXPECT_THAT(fixture.script.finishedOffsets, ElementsAre(0, 160));
    EXPECT_EQ(fixture.script.calls.size(), 2u);
    EXPECT_EQ(fixture.script.running.load(), 0);
    EXPECT_EQ(fixture.progressValues.size(), 2u);
}

TEST(ChunkSchedulingTest, CancelledBeforeStartRunsNoWorker)
{
    Fixture fixture(960000, 4);
    std::stop_source caller;
    // Stop is requested before run, so no chunk may reach a worker.
    caller.request_stop();
    const std::exception_ptr failure = fixture.runToFailure(caller.get_token());
    EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
    EXPECT_TRUE(fixture.script.calls.empty());
}

} // namespace
} // namespace audrel
