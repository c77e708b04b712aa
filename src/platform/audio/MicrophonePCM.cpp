/*
 * Fixes the recording format and turns delivered bytes into floats after checking them against it.
 * The bytes are copied as they come, which the static_assert ties to a little-endian host, since
 * the format is little-endian float.
 */
#include "platform/audio/MicrophonePCM.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/audio/MicrophoneRecorderError.h"

namespace lirra::platform {

using Reason = MicrophoneRecorderError::Reason;

// Delivered bytes are copied straight into floats.
static_assert(std::endian::native == std::endian::little);

pa_sample_spec MicrophonePCM::settings()
{
    return { .format = PA_SAMPLE_FLOAT32LE, .rate = 16000, .channels = 1 };
}

std::vector<float> MicrophonePCM::samples(const void* data, std::size_t bytes, const pa_sample_spec& format)
{
    const pa_sample_spec expected = settings();
    if (data == nullptr || format.format != expected.format || format.rate != expected.rate
        || format.channels != expected.channels)
        throw MicrophoneRecorderError(Reason::invalidInputFormat);
    if (bytes % sizeof(float) != 0)
        throw MicrophoneRecorderError(Reason::conversionFailed);
    // Example: 3200 bytes make 800 samples, 50 ms at 16000 Hz; 3201 bytes throw conversionFailed
    // before this.
    std::vector<float> samples(bytes / sizeof(float));
    // An empty buffer yields an empty vector without touching data.
    if (!samples.empty())
        std::memcpy(samples.data(), data, bytes);
    // A single NaN or infinity rejects the whole buffer.
    if (!std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); }))
        throw MicrophoneRecorderError(Reason::conversionFailed);
    return samples;
}

} // namespace lirra::platform
