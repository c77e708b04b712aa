/*
 * Tests MicrophonePCM::samples, which converts a raw PulseAudio buffer to floats. It converts only
 * the exact 16 kHz mono little-endian float layout that settings() asks for. Any other format or a
 * null pointer fails with invalidInputFormat. A partial trailing sample or a non-finite value
 * fails with conversionFailed. The last test fixes the user-facing text for each
 * MicrophoneRecorderError reason.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "platform/audio/MicrophonePCM.h"
#include "platform/audio/MicrophoneRecorderError.h"

using namespace lirra::platform;
using Reason = MicrophoneRecorderError::Reason;

namespace {

struct BufferCase {
    const char* name;
    pa_sample_spec format;
    std::vector<float> samples;
    std::size_t trimBytes; // taken off the end: a length that is not whole samples
    // Passes a null pointer with a nonzero length, which must be rejected as a format failure.
    bool withoutData;
    // Empty when the buffer should convert back to exactly the given samples.
    std::optional<Reason> failure;
};

// The format the recorder requests, so only buffers in this format are expected to convert.
constexpr pa_sample_spec delivered { PA_SAMPLE_FLOAT32LE, 16000, 1 };

class MicrophonePCMTest : public testing::TestWithParam<BufferCase> {};

TEST_P(MicrophonePCMTest, ConvertsOnlyWholeFiniteSamplesInTheRequestedFormat)
{
    const BufferCase& buffer = GetParam();
    const float none = 0;
    // An empty vector's data() may be null, so the empty case points at a local float instead;
    // this keeps it distinct from the withoutData case.
    const void* data = buffer.withoutData ? nullptr : buffer.samples.empty() ? &none : buffer.samples.data();
    // For partialSample, two floats are 8 bytes; trimming 1 leaves 7, so the last sample is
    // incomplete.
    const std::size_t bytes = buffer.samples.size() * sizeof(float) - buffer.trimBytes;
    if (buffer.failure) {
        try {
            MicrophonePCM::samples(data, bytes, buffer.format);
            FAIL() << "converted";
        } catch (const MicrophoneRecorderError& error) {
            EXPECT_EQ(error.reason(), *buffer.failure);
        }
    } else {
        // Exact float equality is expected, so conversion must pass values through unchanged.
        EXPECT_EQ(MicrophonePCM::samples(data, bytes, buffer.format), buffer.samples);
    }
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Buffers, MicrophonePCMTest,
    testing::Values(
        BufferCase { "samples", delivered, { 0.5f, -0.25f, 1.5f }, 0, false, std::nullopt },
        BufferCase { "empty", delivered, {}, 0, false, std::nullopt },
        BufferCase { "rate44100", { PA_SAMPLE_FLOAT32LE, 44100, 1 }, { 0.5f }, 0, false, Reason::invalidInputFormat },
        BufferCase { "twoChannels", { PA_SAMPLE_FLOAT32LE, 16000, 2 }, { 0.5f, 0.5f }, 0, false, Reason::invalidInputFormat },
        BufferCase { "integers", { PA_SAMPLE_S16LE, 16000, 1 }, { 0.5f }, 0, false, Reason::invalidInputFormat },
        BufferCase { "bigEndian", { PA_SAMPLE_FLOAT32BE, 16000, 1 }, { 0.5f }, 0, false, Reason::invalidInputFormat },
        BufferCase { "noData", delivered, { 0.5f }, 0, true, Reason::invalidInputFormat },
        BufferCase { "partialSample", delivered, { 0.5f, 0.25f }, 1, false, Reason::conversionFailed },
        BufferCase { "notANumber", delivered, { 0.5f, nan, 0.25f }, 0, false, Reason::conversionFailed },
        BufferCase { "infinite", delivered, { -infinity }, 0, false, Reason::conversionFailed }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MicrophonePCMSettingsTest, AsksForSixteenKilohertzMonoLittleEndianFloats)
{
    const pa_sample_spec settings = MicrophonePCM::settings();
    EXPECT_EQ(settings.format, PA_SAMPLE_FLOAT32LE);
    EXPECT_EQ(settings.rate, 16000u);
    EXPECT_EQ(settings.channels, 1);
}

TEST(MicrophoneRecorderErrorTest, DescribesEachFailureForTheUser)
{
    EXPECT_EQ(MicrophoneRecorderError(Reason::permissionDenied).description(), "Microphone access is required to dictate.");
    EXPECT_EQ(MicrophoneRecorderError(Reason::invalidInputFormat).description(), "The microphone returned an unsupported audio format.");
    EXPECT_EQ(MicrophoneRecorderError(Reason::conversionFailed).description(), "Microphone audio could not be converted for transcription.");
    EXPECT_EQ(MicrophoneRecorderError(Reason::inputUnavailable).description(),
        "No microphone is available. Connect a microphone or choose an input in your desktop's sound settings, then try your "
        "recording shortcut again.");
    EXPECT_EQ(MicrophoneRecorderError(Reason::inputSelectionFailed).description(),
        "The microphone could not be opened. Try your recording shortcut again.");
}

} // namespace
