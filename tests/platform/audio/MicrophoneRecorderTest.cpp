/*
 * Drives MicrophoneRecorder end to end against a test PulseServer fed through PipeSource: start,
 * feed audio, poll previewAudio until the audio is in, then stop. Each coroutine runs to
 * completion through awaited, which blocks the test thread. The cases cover resampling, level
 * callbacks, the preview window and empty or repeated recordings. They also map unplugging, a dead
 * server, silence, a second start, monitors, no server and refused authentication onto
 * MicrophoneRecorderError reasons.
 */
#include "Awaited.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>

#include "platform/audio/MicrophoneRecorder.h"

using namespace lirra;
using namespace lirra::platform;
using lirra::testing::awaited;
using lirra::testing::eventually;
using lirra::testing::PipeSource;
using lirra::testing::peak;
using lirra::testing::PulseServer;
using lirra::testing::ScopedVariable;
using lirra::testing::sine;
using Reason = MicrophoneRecorderError::Reason;

namespace {

// Frequency from the zero crossings (rising) of a clean tone.
double frequency(const std::vector<float>& samples, double rate)
{
    // Records where the signal rises from negative to non-negative; n crossings span n−1 periods.
    // For 1000 Hz at 16 kHz, crossings fall 16 samples apart, so 10 crossings over 144 samples
    // give 9·16000/144 = 1000.
    std::vector<std::size_t> rising;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            rising.push_back(i);
    // Without two crossings there is no whole period, and 0 fails any frequency assertion.
    if (rising.size() < 2)
        return 0;
    return static_cast<double>(rising.size() - 1) * rate / static_cast<double>(rising.back() - rising.front());
}

// Returns the reason stop failed with. A success is recorded as a test failure, and
// conversionFailed is returned only to give the function a value.
Reason failureOf(asio::awaitable<CapturedAudio> stop)
{
    try {
        awaited(std::move(stop));
    } catch (const MicrophoneRecorderError& error) {
        return error.reason();
    }
    ADD_FAILURE() << "stop() succeeded";
    return Reason::conversionFailed;
}

// The same for start.
Reason startFailureOf(MicrophoneRecorder& recorder)
{
    try {
        awaited(recorder.start());
    } catch (const MicrophoneRecorderError& error) {
        return error.reason();
    }
    ADD_FAILURE() << "start() succeeded";
    return Reason::conversionFailed;
}

class MicrophoneRecorderTest : public ::testing::Test {
protected:
    // Waits until the recording holds at least `count` samples (the preview shows the newest).
    bool captured(MicrophoneRecorder& recorder, float lastValue)
    {
        // Polls the preview until its newest sample equals lastValue. The tests feed a distinct
        // final value, so a match means every fed sample has arrived.
        return eventually([&] {
            const auto preview = awaited(recorder.previewAudio()).samples;
            return !preview.empty() && preview.back() == lastValue;
        });
    }

    // A fresh server for each test, shared by the derived fixtures.
    PulseServer server;
};

TEST_F(MicrophoneRecorderTest, AToneComesBackAtSixteenKilohertz)
{
    // The source runs at 48 kHz, so the recorder must resample down to 16 kHz.
    PipeSource microphone(server, "usbmic", 48000, "device.bus=usb");
    MicrophoneRecorder recorder;
    awaited(recorder.start());
    microphone.feed(sine(1000, 0.5, 48000, 1.0));
    microphone.finishFeeding();
    // Waits for nearly a second of 16 kHz audio before stopping, so stop does not cut the tone
    // short.
    ASSERT_TRUE(eventually([&] { return awaited(recorder.previewAudio()).samples.size() >= 15900; }));
    const CapturedAudio audio = awaited(recorder.stop());

    EXPECT_EQ(audio.sampleRate, 16000);
    // One second at 16 kHz, short by at most the resampler's delay.
    EXPECT_GE(audio.samples.size(), 15900u);
    EXPECT_LE(audio.samples.size(), 16000u);
    EXPECT_NEAR(frequency(audio.samples, 16000), 1000, 2);
    EXPECT_NEAR(peak(audio.samples), 0.5, 0.03);
}

struct LevelCase {
    float amplitude;
    float level;
};

class MicrophoneRecorderLevelTest : public MicrophoneRecorderTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(MicrophoneRecorderLevelTest, ReportsTheBufferPeakCappedAtOneAtMostTenTimesASecond)
{
    PipeSource microphone(server, "mic", 16000);
    std::mutex mutex;
    std::vector<float> levels;
    // The callback's levels are guarded by a mutex, both here and when the test reads them.
    MicrophoneRecorder recorder([&](float level) {
        std::lock_guard lock(mutex);
        levels.push_back(level);
    });
    // A square wave: every buffer's peak is the amplitude itself. Fed in 50 ms pieces, a
    // quarter second apart, so buffers keep arriving for a while.
    std::vector<float> square(800);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? GetParam().amplitude : -GetParam().amplitude;

    const auto started = std::chrono::steady_clock::now();
    awaited(recorder.start());
    // Eight pieces, 250 ms apart, keep buffers arriving for about two seconds, long enough for the
    // rate limit to show.
    for (int piece = 0; piece < 8; ++piece) {
        microphone.feed(square);
        microphone.finishFeeding();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The last sample is +amplitude, since (799/20)%2 = 39%2 = 1.
    ASSERT_TRUE(captured(recorder, square.back()));
    awaited(recorder.stop());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::lock_guard lock(mutex);
    ASSERT_FALSE(levels.empty());
    // Ten reports a second plus one: after about 2 s, no more than about 21 levels.
    EXPECT_LE(static_cast<double>(levels.size()), elapsed * 10 + 1);
    for (float level : levels)
        EXPECT_EQ(level, GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Amplitudes, MicrophoneRecorderLevelTest,
    ::testing::Values(LevelCase { 0.25f, 0.25f }, LevelCase { 1.5f, 1.0f }));

struct PreviewCase {
    double seconds;
    std::size_t previewSize;
};

class MicrophoneRecorderPreviewTest : public MicrophoneRecorderTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(MicrophoneRecorderPreviewTest, PreviewIsTheNewestFifteenSecondsAtMost)
{
    PipeSource microphone(server, "mic", 16000);
    MicrophoneRecorder recorder;
    // Every sample different, so a window shows where it was cut.
    std::vector<float> speech(static_cast<std::size_t>(GetParam().seconds * 16000));
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<float>(i + 1) / 1048576.0f;

    awaited(recorder.start());
    microphone.feed(speech);
    ASSERT_TRUE(captured(recorder, speech.back()));
    const CapturedAudio preview = awaited(recorder.previewAudio());
    const CapturedAudio audio = awaited(recorder.stop());

    EXPECT_EQ(preview.sampleRate, 16000);
    ASSERT_EQ(preview.samples.size(), GetParam().previewSize);
    EXPECT_EQ(audio.samples, speech);
    // The preview must equal the last previewSize samples fed, the newest end of the recording.
    EXPECT_TRUE(std::equal(preview.samples.begin(), preview.samples.end(), speech.end() - static_cast<std::ptrdiff_t>(GetParam().previewSize)));
}

INSTANTIATE_TEST_SUITE_P(Lengths, MicrophoneRecorderPreviewTest,
    ::testing::Values(PreviewCase { 2.0, 32000 }, PreviewCase { 20.0, 240000 }));

TEST_F(MicrophoneRecorderTest, StopRightAfterStartReturnsAnEmptyRecording)
{
    PipeSource microphone(server, "mic", 16000);
    MicrophoneRecorder recorder;
    awaited(recorder.start());
    // Stopping well before deliveryLimit with nothing fed yields an empty recording rather than an
    // inputUnavailable failure.
    EXPECT_TRUE(awaited(recorder.stop()).samples.empty());
    // The recorder is ready for the next dictation.
    awaited(recorder.start());
    microphone.feed({ 0.125f, 0.25f });
    ASSERT_TRUE(captured(recorder, 0.25f));
    // Only the second recording's two samples appear, so nothing carries over from the first.
    EXPECT_EQ(awaited(recorder.stop()).samples, (std::vector<float> { 0.125f, 0.25f }));
}

TEST_F(MicrophoneRecorderTest, StopWithoutStartReturnsAnEmptyRecording)
{
    MicrophoneRecorder recorder;
    EXPECT_TRUE(awaited(recorder.stop()).samples.empty());
}

TEST_F(MicrophoneRecorderTest, AnUnpluggedMicrophoneFailsTheRecordingAtStop)
{
    PipeSource microphone(server, "usbmic", 16000, "device.bus=usb");
    MicrophoneRecorder recorder;
    awaited(recorder.start());
    microphone.feed({ 0.5f, 0.5f });
    ASSERT_TRUE(captured(recorder, 0.5f));
    microphone.unplug();
    // The unplug surfaces when stop is called, not when it happens.
    EXPECT_EQ(failureOf(recorder.stop()), Reason::inputUnavailable);
    // Nothing else is a microphone now.
    EXPECT_EQ(startFailureOf(recorder), Reason::inputUnavailable);
}

TEST_F(MicrophoneRecorderTest, AServerThatDiesFailsTheRecordingAndARestartedOneRecordsAgain)
{
    MicrophoneRecorder recorder;
    {
        PipeSource microphone(server, "mic", 16000);
        awaited(recorder.start());
        microphone.feed({ 0.5f });
        ASSERT_TRUE(captured(recorder, 0.5f));
        // With the server killed mid-recording, stop reports inputUnavailable and start is refused
        // while no server answers.
        server.kill();
        EXPECT_EQ(failureOf(recorder.stop()), Reason::inputUnavailable);
        EXPECT_EQ(startFailureOf(recorder), Reason::inputUnavailable);
    }
    // The same recorder records from a newly started server, so the failures above leave it
    // usable.
    PulseServer restarted;
    PipeSource microphone(restarted, "mic", 16000);
    awaited(recorder.start());
    microphone.feed({ 0.25f });
    ASSERT_TRUE(captured(recorder, 0.25f));
    EXPECT_EQ(awaited(recorder.stop()).samples, std::vector<float> { 0.25f });
}

TEST_F(MicrophoneRecorderTest, AMicrophoneThatDeliversNothingFailsTheRecordingAtStop)
{
    PipeSource microphone(server, "mic", 16000);
    MicrophoneRecorder recorder;
    awaited(recorder.start());
    // Waiting past deliveryLimit with nothing fed makes the recording count as failed.
    std::this_thread::sleep_for(MicrophoneRecorder::deliveryLimit + std::chrono::milliseconds(200));
    EXPECT_EQ(failureOf(recorder.stop()), Reason::inputUnavailable);
}

TEST_F(MicrophoneRecorderTest, ASecondStartWhileRecordingFails)
{
    PipeSource microphone(server, "mic", 16000);
    MicrophoneRecorder recorder;
    awaited(recorder.start());
    // The second start fails with inputSelectionFailed while the first recording goes on; stop
    // still returns an empty result.
    EXPECT_EQ(startFailureOf(recorder), Reason::inputSelectionFailed);
    EXPECT_TRUE(awaited(recorder.stop()).samples.empty());
}

TEST_F(MicrophoneRecorderTest, MonitorsAreNeverRecorded)
{
    // With no PipeSource and only a monitor as default, start finds no input.
    server.pactl({ "set-default-source", "speakers.monitor" });
    MicrophoneRecorder recorder;
    EXPECT_EQ(startFailureOf(recorder), Reason::inputUnavailable);
}

TEST(MicrophoneRecorderWithoutServerTest, NoServerMeansNoMicrophone)
{
    // Points at a socket path that does not exist, and this test has no PulseServer fixture, so no
    // server can be reached.
    const ScopedVariable nowhere("PULSE_SERVER", "unix:/nonexistent/lirra/native");
    MicrophoneRecorder recorder;
    EXPECT_EQ(startFailureOf(recorder), Reason::inputUnavailable);
}

TEST_F(MicrophoneRecorderTest, AServerThatRefusesUsDeniesPermission)
{
    PipeSource microphone(server, "mic", 16000);
    const ScopedVariable guarded("PULSE_SERVER", server.guardedAddress());
    const ScopedVariable stranger("PULSE_COOKIE", (server.folder() / "stranger-cookie").string());
    // The client uses the guarded address with a cookie the test expects it to refuse, and start
    // reports permissionDenied.
    std::ofstream(server.folder() / "stranger-cookie") << std::string(256, 'x');
    MicrophoneRecorder recorder;
    EXPECT_EQ(startFailureOf(recorder), Reason::permissionDenied);
}

} // namespace
