// The file and buffer entry points: audio files written with libsndfile, converted to 16 kHz mono.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <sndfile.h>

#include "DownloadTestSupport.h"
#include "TdtTestModels.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/AsrManager.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/shared/AudioConverter.h"
#include "audrel/download/ModelRegistry.h"

namespace audrel {
namespace {

namespace fs = std::filesystem;

constexpr int fileRate = 44100;
constexpr double toneHz = 440;

// Two seconds of a 440 Hz tone at 44.1 kHz; the right channel is the left one times `right`.
std::vector<float> stereoTone(float right, double seconds = 2.0)
{
    // For the default 2 s: 88200 frames, 176400 interleaved floats.
    const auto frames = static_cast<std::size_t>(seconds * fileRate);
    std::vector<float> interleaved(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // Amplitude 0.5, so the converted peak of identical channels is expected near 0.5.
        const auto left = static_cast<float>(0.5 * std::sin(2 * M_PI * toneHz * static_cast<double>(i) / fileRate));
        interleaved[2 * i] = left;
        interleaved[2 * i + 1] = right * left;
    }
    return interleaved;
}

void writeSoundFile(const fs::path& path, int format, const std::vector<float>& interleaved)
{
    SF_INFO info {};
    info.samplerate = fileRate;
    info.channels = 2;
    info.format = format;
    // The format is checked before opening, so a codec missing from the local libsndfile stops the
    // helper with the format in hex rather than failing inside `sf_open`; the ASSERT returns from
    // this helper only, and the caller continues.
    ASSERT_TRUE(sf_format_check(&info)) << "libsndfile cannot write format " << std::hex << format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Frame count is half the interleaved size because the files are always stereo.
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / 2)),
        static_cast<sf_count_t>(interleaved.size() / 2));
    sf_close(file);
}

// Upward zero crossings per second over the middle of the signal (away from the filter's edges).
double crossingsPerSecond(const std::vector<float>& samples, int rate)
{
    // The middle half of the samples: for 32000 samples, indices 8000 up to 24000.
    const std::size_t from = samples.size() / 4;
    const std::size_t to = samples.size() * 3 / 4;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++crossings;
    }
    // Crossings per sample scaled by the rate; a 440 Hz tone over 16000 samples at 16 kHz gives
    // about 440.
    return crossings * static_cast<double>(rate) / static_cast<double>(to - from);
}

float peak(const std::vector<float>& samples)
{
    float highest = 0;
    for (float sample : samples)
        highest = std::max(highest, std::abs(sample));
    return highest;
}

struct FormatRow {
    const char* name;
    int format;
};

class AudioFile : public ::testing::TestWithParam<FormatRow> {
protected:
    // The extension comes from the row name ("tone.wav", "tone.flac", "tone.ogg"), inside a folder
    // owned by this test.
    fs::path path() const { return folder.path() / (std::string("tone.") + GetParam().name); }
    testing::TemporaryFolder folder;
    AudioConverter converter;
};

TEST_P(AudioFile, FortyFourKilohertzStereoBecomesSixteenKilohertzMono)
{
    writeSoundFile(path(), GetParam().format, stereoTone(1.0f));

    // `fileFormat` reports the file as written: 44100 Hz, 2 channels, 88200 frames.
    const AudioConverter::FileFormat format = AudioConverter::fileFormat(path());
    EXPECT_EQ(format.sampleRate, fileRate);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.frames, 2 * fileRate);

    const std::vector<float> samples = converter.convertFile(path());
    // 2 s at 16 kHz is 32000 samples; two samples of slack allow for resampler rounding.
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 2.0);
    // The tone's pitch survives resampling to within 1%.
    EXPECT_NEAR(crossingsPerSecond(samples, 16000), toneHz, toneHz * 0.01);
    EXPECT_NEAR(peak(samples), 0.5f, 0.05f);
}

TEST_P(AudioFile, ChannelsAreAveraged)
{
    // The right channel is the left one negated.
    writeSoundFile(path(), GetParam().format, stereoTone(-1.0f));

    // Opposite channels cancel; what is left is the codec's rounding.
    EXPECT_LT(peak(converter.convertFile(path())), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioFile,
    ::testing::Values(FormatRow {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, FormatRow {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        FormatRow {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFileErrors, UnreadableFilesFailWithTheFileAccessError)
{
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "notes.wav", "these are words, not samples");
    testing::writeFile(folder / "empty.flac", "");
    fs::create_directories(folder / "folder.wav");
    const AudioConverter converter;
    // Four ways to fail: no file, text that is not audio, an empty file and a directory with an
    // audio extension.
    for (const fs::path& path : {folder / "missing.wav", folder / "notes.wav", folder / "empty.flac", folder / "folder.wav"}) {
        try {
            (void)converter.convertFile(path);
            ADD_FAILURE() << "read " << path;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::fileAccessFailed) << path;
            EXPECT_EQ(error.location(), path);
            const std::string prefix = "Failed to access audio file at " + path.string() + ": ";
            // `rfind(prefix, 0) == 0` is a starts-with test; the next line requires a reason after
            // the prefix.
            EXPECT_EQ(error.description().rfind(prefix, 0), 0u) << error.description();
            EXPECT_GT(error.description().size(), prefix.size()) << "no reason given";
        }
    }
}

TEST(AudioBufferConversion, AnyRateAndChannelCountBecomesSixteenKilohertzMono)
{
    const AudioConverter converter;
    // 88200 stereo frames at 44.1 kHz, checked like the file path: 32000 mono samples with the
    // tone's pitch kept.
    AudioBuffer buffer {stereoTone(1.0f), 2, fileRate};
    const std::vector<float> samples = converter.convert(buffer);
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 2.0);
    EXPECT_NEAR(crossingsPerSecond(samples, 16000), toneHz, toneHz * 0.01);

    // Already 16 kHz mono: unchanged.
    const std::vector<float> same {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(converter.convert(AudioBuffer {same, 1, 16000}), same);
    // Three samples cannot be split into two-channel frames, and zero channels is refused as well;
    // both throw before any conversion.
    EXPECT_THROW((void)converter.convert(AudioBuffer {{0.1f, 0.2f, 0.3f}, 2, 16000}), std::invalid_argument);
    EXPECT_THROW((void)converter.convert(AudioBuffer {same, 0, 16000}), std::invalid_argument);
}

// Silence in a FLAC file declared at 63 Hz: 14 KB that resampled to 16 kHz would take 4 GB.
TEST(AudioFileErrors, AudioLongerThanTheLimitIsRefusedWithItsDuration)
{
    testing::TemporaryFolder folder;
    const fs::path path = folder / "long.flac";
    SF_INFO info {};
    info.samplerate = 63;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // One minute of mono samples at 63 Hz: 3780.
    const std::vector<float> silence(63 * 60, 0.0f);
    // 17 × 60 + 36 = 1056 minutes, the 17 h 36 min quoted in the error.
    for (int minute = 0; minute < 17 * 60 + 36; ++minute)
        sf_writef_float(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(file);

    const AudioConverter converter;
    try {
        (void)converter.convertFile(path);
        ADD_FAILURE() << "read 17 hours";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::fileAccessFailed);
        EXPECT_EQ(error.payload(), "The recording lasts 17 h 36 min, longer than the 4 h 00 min that can be transcribed at once");
    }

    // The same limit holds for audio in memory, and for any limit given.
    const AudioBuffer buffer {std::vector<float>(63 * (4 * 3600 + 1)), 1, 63};
    EXPECT_THROW((void)converter.convert(buffer), std::invalid_argument);
    const fs::path tone = folder / "tone.wav";
    writeSoundFile(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, stereoTone(1.0f));
    try {
        (void)AudioConverter(16000, 1.5).convertFile(tone);
        ADD_FAILURE() << "read 2 seconds with a limit of 1.5";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.payload(), "The recording lasts 2 s, longer than the 1 s that can be transcribed at once");
    }
    // A limit equal to the tone's length accepts it and gives as many samples as the default
    // converter.
    EXPECT_EQ(AudioConverter(16000, 2.0).convertFile(tone).size(), converter.convertFile(tone).size());
}

TEST(AudioFileRecognition, AFileIsRecognizedThroughEveryNetwork)
{
    ASSERT_TDT_TEST_MODELS();
    testing::TemporaryFolder folder;
    const fs::path flac = folder / "tone.flac";
    writeSoundFile(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, stereoTone(0.5f));
    asio::thread_pool pool(2);
    // Offline while loading, so the pipeline set must come from local files; the policy is reset
    // right after so it does not reach later code.
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));
    const AsrModels set = asio::co_spawn(pool,
        AsrModels::load(testing::TdtTestModels::get().pipeline(AsrModelVersion::v2), std::nullopt, AsrModelVersion::v2),
        asio::use_future)
                              .get();
    DownloadUtils::setNetworkPolicy(std::nullopt);
    const auto manager = AsrManager::make(pool.get_executor(), ASRConfig::defaults(), set);

    // Each transcription gets a fresh decoder state, so the second does not continue from what the
    // first decoded.
    TdtDecoderState state(2);
    const ASRResult fromFile = asio::co_spawn(pool, manager->transcribe(flac, state), asio::use_future).get();
    TdtDecoderState again(2);
    const ASRResult fromSamples = asio::co_spawn(pool,
        manager->transcribe(AudioConverter().convertFile(flac), again), asio::use_future)
                                      .get();

    // Two seconds to within one 16 kHz sample.
    EXPECT_NEAR(fromFile.duration, 2.0, 2.0 / 16000);
    EXPECT_EQ(fromFile.text, fromSamples.text);
    EXPECT_EQ(fromFile.tokenTimings, fromSamples.tokenTimings);

    // A missing file passed to the manager fails with the converter's fileAccessFailed case.
    TdtDecoderState missing(2);
    try {
        (void)asio::co_spawn(pool, manager->transcribe(folder / "nothing.wav", missing), asio::use_future).get();
        ADD_FAILURE() << "a missing file was recognized";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::fileAccessFailed);
    }
}

} // namespace
} // namespace audrel
