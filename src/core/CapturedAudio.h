#pragma once

#include <vector>

namespace lirra {

// One recording: mono 32-bit float samples in time order.
struct CapturedAudio {
    std::vector<float> samples;
    double sampleRate = 16000;

    double duration() const
    {
        return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0;
    }

    friend bool operator==(const CapturedAudio&, const CapturedAudio&) = default;
};

} // namespace lirra
