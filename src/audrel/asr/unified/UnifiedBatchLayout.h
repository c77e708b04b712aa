#pragma once

#include <cstdint>
#include <vector>

#include "audrel/asr/unified/UnifiedConfig.h"

namespace audrel {

// The offline windows: almost 15 s each, a whole number of encoder frames, overlapping by 2 s.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    // W: frameSamples x floor(sampleRate x 15 / frameSamples) (239360 at 16 kHz).
    int windowSamples() const;
    // frameSamples x floor(min(floor(W / 2), 2 x sampleRate) / frameSamples) (32000).
    int overlapSamples() const;
    // W - overlapSamples (207360).
    int strideSamples() const;
    // sampleRate x 15 (240000): the preprocessor's fixed input; the rest after a window is zero.
    int modelInputSamples() const;

    // Window start offsets: 0, then every stride while the window brings more than its overlap
    // of new audio.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;

    bool operator==(const UnifiedBatchLayout&) const = default;
};

} // namespace audrel
