#pragma once

#include <string>

namespace audrel {

// Geometry of the unified Parakeet model. The offline path uses sampleRate, frameSamples,
// decoderLayers, decoderHidden, blankIdx and maxSymbolsPerFrame; the context fields and the
// derived sizes serve the streaming encoder and its file names.
struct UnifiedConfig {
    int leftFrames;
    int chunkFrames;
    int rightFrames;
    int sampleRate;
    int frameSamples;
    int melFeatures;
    int decoderLayers;
    int decoderHidden;
    int blankIdx;
    int maxSymbolsPerFrame;

    UnifiedConfig(int leftFrames, int chunkFrames, int rightFrames, int sampleRate, int frameSamples, int melFeatures,
        int decoderLayers, int decoderHidden, int blankIdx, int maxSymbolsPerFrame);

    // Derived values; an overflow or a zero divisor throws std::logic_error.
    int chunkSamples() const;
    int rightSamples() const;
    int windowSamples() const;
    int latencyMs() const;
    // "70_13_13"
    std::string contextSuffix() const;

    bool operator==(const UnifiedConfig&) const = default;
};

} // namespace audrel
