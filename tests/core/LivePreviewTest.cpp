/*
 * Tests the live preview shown while recording, through SessionHarness, whose press, release, run
 * and runUntil helpers drive a session on one io_context. Each test queues recorder preview audio
 * and recognizer answers before pressing, then reads the recorded snapshots. The cases cover
 * trimming the preview text, skipping audio under half a second, a failing preview that leaves the
 * session recording, a final transcription that waits for a running preview, and no preview when
 * it is disabled or the recorder has no preview audio. The last test builds its own session with
 * an hour-long interval to show that stopping cancels a sleeping preview loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SessionHarness.h"

using namespace lirra;
using namespace lirra::testing;
using enum DictationPhase;

class LivePreviewTest : public SessionHarness {
protected:
    void SetUp() override
    {
        // Every test in this fixture starts from a prepared session with live preview switched on.
        prepareReady();
        run(session->setLivePreviewEnabled(true));
    }

    FakePreviewRecorder& previewRecorder() { return static_cast<FakePreviewRecorder&>(*recorder); }

    // restart() is needed because an earlier run that ran out of work leaves io stopped, and
    // run_for would then return at once.
    void runFor(std::chrono::milliseconds time)
    {
        io.restart();
        io.run_for(time);
    }
};

TEST_F(LivePreviewTest, ShowsTheTrimmedTextOfTheRecentAudioUntilTheRecordingStops)
{
    previewRecorder().previewCall.answer(secondsOfAudio(1.5));
    recognizer->transcribeCall.answer("  live words \n");
    press();
    // The recognizer answer "  live words \n" must appear with its surrounding whitespace removed.
    runUntil([&] { return !snapshots.empty() && snapshots.back().liveTranscript == "live words"; });
    EXPECT_EQ(snapshots.back().phase, recording);
    EXPECT_EQ(recognizer->transcribed.at(0), secondsOfAudio(1.5));

    recorder->stopCall.answer(secondsOfAudio(3));
    recognizer->transcribeCall.answer("final words");
    release();
    runUntil([&] { return phase() == ready; });
    // The first transcribing snapshot must already carry an empty live transcript, so the preview
    // text is cleared as soon as the recording stops.
    const auto transcribing = std::find_if(snapshots.begin(), snapshots.end(),
                                           [](const auto& s) { return s.phase == DictationPhase::transcribing; });
    ASSERT_NE(transcribing, snapshots.end());
    EXPECT_EQ(transcribing->liveTranscript, "");
    EXPECT_EQ(current().lastTranscript, "final words");
}

TEST_F(LivePreviewTest, AudioShorterThanHalfASecondIsNotTranscribed)
{
    for (int i = 0; i < 3; ++i)
        previewRecorder().previewCall.answer(secondsOfAudio(0.45));
    press();
    runUntil([&] { return previewRecorder().previewCall.calls() >= 3; });
    EXPECT_EQ(recognizer->transcribeCall.calls(), 0);
    // An empty clip lets release end the recording without a transcription answer.
    recorder->stopCall.answer(CapturedAudio{});
    release();
}

TEST_F(LivePreviewTest, AFailingPreviewNeverFailsTheSession)
{
    previewRecorder().previewCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.fail("busy");
    press();
    // Waiting for a second preview call after the failed transcription shows the loop kept going.
    runUntil([&] { return recognizer->transcribeCall.calls() == 1 && previewRecorder().previewCall.calls() >= 2; });
    EXPECT_EQ(phase(), recording);
    EXPECT_EQ(current().liveTranscript, "");
    recorder->stopCall.answer(CapturedAudio{});
    release();
}

TEST_F(LivePreviewTest, TheFinalTranscriptionWaitsForARunningPreview)
{
    previewRecorder().previewCall.answer(secondsOfAudio(1));
    // hold() keeps the preview's transcription in flight, so release happens while it is still
    // running.
    recognizer->transcribeCall.hold();
    recognizer->transcribeCall.answer("preview text");
    recognizer->transcribeCall.answer("final text");
    press();
    runUntil([&] { return recognizer->transcribeCall.inFlight() == 1; });

    recorder->stopCall.answer(secondsOfAudio(2));
    release();
    EXPECT_EQ(phase(), transcribing);
    // Right after release only the preview has reached the recognizer; the final call has to wait
    // for it.
    EXPECT_EQ(recognizer->transcribeCall.calls(), 1) << "the final transcription must wait for the preview";

    recognizer->transcribeCall.resume();
    runUntil([&] { return phase() == ready; });
    EXPECT_EQ(recognizer->transcribeCall.calls(), 2);
    EXPECT_EQ(recognizer->transcribeCall.mostInFlight(), 1);
    EXPECT_EQ(current().lastTranscript, "final text");
    for (const auto& snapshot : snapshots)
        EXPECT_NE(snapshot.liveTranscript, "preview text") << "a cancelled preview writes nothing";
}

TEST_F(LivePreviewTest, DisabledPreviewTranscribesNothingDuringTheRecording)
{
    run(session->setLivePreviewEnabled(false));
    previewRecorder().previewCall.answer(secondsOfAudio(1));
    press();
    runFor(std::chrono::milliseconds(60));
    EXPECT_EQ(previewRecorder().previewCall.calls(), 0);
    recorder->stopCall.answer(CapturedAudio{});
    release();
}

class LivePreviewWithoutProviderTest : public SessionHarness {
protected:
    // false is passed to SessionHarness; the test below expects no transcription while recording,
    // with only the final one after release.
    LivePreviewWithoutProviderTest() : SessionHarness(false) {}
};

TEST_F(LivePreviewWithoutProviderTest, ARecorderWithoutPreviewAudioGetsNoPreview)
{
    prepareReady();
    run(session->setLivePreviewEnabled(true));
    press();
    io.restart();
    io.run_for(std::chrono::milliseconds(60));
    EXPECT_EQ(recognizer->transcribeCall.calls(), 0);
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("done");
    release();
    EXPECT_EQ(current().lastTranscript, "done");
}

TEST(LivePreviewCancellationTest, CancellationReachesASleepingLoop)
{
    asio::io_context io;
    auto recorder = std::make_shared<FakePreviewRecorder>(io.get_executor());
    auto recognizer = std::make_shared<FakeRecognizer>(io.get_executor());
    auto inserter = std::make_shared<FakeInserter>(io.get_executor());
    auto session = DictationSession::make(io.get_executor(),
                                          {recorder, recognizer, inserter, nullptr, UpdateActivityGate::make()},
                                          std::chrono::hours(1));
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("no wait");
    bool finished = false;
    auto steps = [&]() -> asio::awaitable<void> {
        co_await session->setLivePreviewEnabled(true);
        co_await session->prepare();
        co_await session->handleShortcut(ShortcutEvent::pressed, RecordingMode::hold, DictationDelivery::insert, {});
        co_await session->handleShortcut(ShortcutEvent::released, RecordingMode::hold, DictationDelivery::insert, {});
        finished = true;
    };
    asio::co_spawn(io, steps(), asio::detached);
    io.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(finished) << "stopping must not wait for the hour-long sleep";
    // No preview call happened because release cancelled the loop before its first wait ended.
    EXPECT_EQ(recorder->previewCall.calls(), 0);
    EXPECT_THAT(inserter->inserted, ::testing::ElementsAre("no wait"));
}
