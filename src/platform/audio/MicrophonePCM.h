#pragma once

#include <cstddef>
#include <vector>

#include <pulse/sample.h>

namespace lirra::platform {

// The format the recorder asks the sound server for, and the checked conversion of one
// delivered buffer into samples.
class MicrophonePCM {
public:
    // 32-bit little-endian float, 16000 Hz, mono: the server resamples and mixes down.
    static pa_sample_spec settings();

    // The samples of one buffer delivered in `format`. Throws MicrophoneRecorderError:
    // invalidInputFormat for any other format or a buffer without data, conversionFailed for a
    // length that is not whole samples or a sample that is not finite.
    static std::vector<float> samples(const void* data, std::size_t bytes, const pa_sample_spec& format);
};

} // namespace lirra::platform
