/*
 * Tests for RecordingSounds and MicrophoneRecorder against a private PulseAudio daemon that the
 * fixture creates afresh for each test. The tests write their own WAV files into the server's
 * folder or use the shipped sounds, play them, and judge what reached the null sink by recording
 * its monitor with parec and counting samples above a small threshold. The parameterised cue test
 * turns the speakers' monitor into a microphone source, to check whether a CueGuard shared by
 * player and recorder keeps the cue out of the captured audio.
 */
#include "Awaited.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "platform/audio/MicrophoneRecorder.h"
#include "platform/audio/RecordingSounds.h"

using namespace lirra;
using namespace lirra::platform;
using lirra::testing::awaited;
using lirra::testing::eventually;
using lirra::testing::MonitorRecording;
using lirra::testing::peak;
using lirra::testing::PulseServer;
using lirra::testing::sine;

namespace {

namespace fs = std::filesystem;

const fs::path shippedSounds = fs::path(LIRRA_SOURCE_DIR) / "resources" / "sounds";

std::size_t audible(const std::vector<float>& samples)
{
    // 0.01 is about -40 dB full scale, so silence and faint noise are not counted.
    return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.01f; }));
}

// A mono 16-bit WAV file.
void writeWav(const fs::path& file, const std::vector<float>& samples, std::uint32_t rate)
{
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per 16-bit mono sample; for example, 8000 samples give 16000 bytes.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts "WAVE", the 24-byte fmt chunk and the 8-byte data header, which is 36
    // bytes, plus the samples.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    // Format 1 is plain PCM, with one channel.
    u16(1);
    u16(1);
    u32(rate);
    // Byte rate is rate × 2 and block align is 2, for one 16-bit channel.
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (float sample : samples)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32767))));
}

// The sound in the speakers, from the moment it starts to the moment it has gone.
bool playedThrough(const PulseServer& server)
{
    // Waits first for a stream to appear and then for it to go, each for up to the default 15
    // seconds.
    return eventually([&] { return server.playing(); }) && eventually([&] { return !server.playing(); });
}

class RecordingSoundsTest : public ::testing::Test {
protected:
    PulseServer server;
};

TEST_F(RecordingSoundsTest, EveryShippedSoundIsAShortAudibleFile)
{
    RecordingSounds sounds(shippedSounds);
    for (RecordingSound sound : allRecordingSounds) {
        const auto length = sounds.play(sound);
        if (sound == RecordingSound::none) {
            EXPECT_EQ(length.count(), 0);
        } else {
            // Lengths are in milliseconds, as the 500 expected for a half-second file shows, so
            // each sound must last between 30 ms and one second.
            EXPECT_GT(length.count(), 30) << rawValue(sound);
            EXPECT_LT(length.count(), 1000) << rawValue(sound);
        }
    }
}

TEST_F(RecordingSoundsTest, PlaysIntoTheSpeakersAtReducedVolume)
{
    const fs::path folder = server.folder() / "sounds";
    fs::create_directories(folder);
    // Full scale in the file: what reaches the speakers is the playing volume itself.
    writeWav(folder / "Glass.wav", sine(1000, 1.0, 16000, 0.5), 16000);
    MonitorRecording speakers(server, "speakers.monitor");
    RecordingSounds sounds(folder);

    EXPECT_EQ(sounds.play(RecordingSound::glass).count(), 500);
    ASSERT_TRUE(playedThrough(server));
    const std::vector<float> heard = speakers.stop();

    // The file is at full scale, so the loudest sample heard should equal the playing volume,
    // within 0.03.
    EXPECT_NEAR(peak(heard), RecordingSounds::volume, 0.03);
    // Half a second of tone, less what the monitor had not passed on yet when it was stopped.
    EXPECT_GT(audible(heard), 4000u);
    EXPECT_LT(audible(heard), 8400u);
}

TEST_F(RecordingSoundsTest, NoneStopsTheSoundPlaying)
{
    const fs::path folder = server.folder() / "sounds";
    fs::create_directories(folder);
    // Twenty seconds, so the sound is certainly still playing when none is sent.
    writeWav(folder / "Submarine.wav", sine(300, 0.5, 16000, 20), 16000);
    MonitorRecording speakers(server, "speakers.monitor");
    RecordingSounds sounds(folder);

    sounds.play(RecordingSound::submarine);
    ASSERT_TRUE(eventually([&] { return server.playing(); }));
    sounds.play(RecordingSound::none);
    ASSERT_TRUE(eventually([&] { return !server.playing(); }));
    // Cut short: far less than the twenty seconds of the file reached the speakers.
    EXPECT_LT(audible(speakers.stop()), 10u * 16000);
}

TEST_F(RecordingSoundsTest, AMissingSoundPlaysNothing)
{
    RecordingSounds sounds(server.folder() / "no-sounds-here");
    EXPECT_EQ(sounds.play(RecordingSound::hero).count(), 0);
    // Checked once, right away, since a sound that never started cannot be waited out.
    EXPECT_FALSE(server.playing());
}

// A room where the microphone hears the speakers: the cue comes back in through it.
class RecordingCueTest : public RecordingSoundsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordingCueTest, ACueHeldOutStaysOutOfTheRecording)
{
    const bool heldOut = GetParam();
    // The remap source "room" takes its audio from the speakers' monitor, so whatever plays is
    // heard by a source marked as an internal microphone.
    server.load("module-remap-source", "source_name=room master=speakers.monitor source_properties=device.form_factor=internal");
    const auto guard = std::make_shared<CueGuard>();
    RecordingSounds sounds(shippedSounds, heldOut ? guard : nullptr);
    MicrophoneRecorder recorder(nullptr, guard);
    awaited(recorder.start());
    sounds.play(RecordingSound::glass);
    ASSERT_TRUE(playedThrough(server));
    const CapturedAudio audio = awaited(recorder.stop());

    // Both cases must capture samples. A held-out cue shows as exact silence, not as missing
    // audio.
    ASSERT_FALSE(audio.samples.empty());
    if (heldOut)
        EXPECT_EQ(peak(audio.samples), 0.0f);
    else
        EXPECT_GT(peak(audio.samples), 0.3f);
}

INSTANTIATE_TEST_SUITE_P(HeldOutOrNot, RecordingCueTest, ::testing::Bool());

} // namespace
