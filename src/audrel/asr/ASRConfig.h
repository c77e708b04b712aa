/*
 * Holds the speech engine's settings. They are built either from the member defaults or through
 * the positional constructor, and both give the same values.
 */
#pragma once

#include <utility>

#include "audrel/asr/TdtConfig.h"

namespace audrel {

// Engine configuration. The member-wise constructor stores every value as given except
// parallelChunkConcurrency, which is at least 1.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaults();
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;
    bool melChunkContext = true;
    bool dualDecodeArbitration = false;

    ASRConfig() = default;
    // The defaults here match the member initialisers, so ASRConfig(16000) equals defaults(). A
    // concurrency of 0 or -3 is stored as 1.
    explicit ASRConfig(int sampleRate, TdtConfig tdtConfig = TdtConfig::defaults(), int encoderHiddenSize = 1024,
        int parallelChunkConcurrency = 4, bool streamingEnabled = true, int streamingThreshold = 480000,
        bool melChunkContext = true, bool dualDecodeArbitration = false)
        : sampleRate(sampleRate)
        , tdtConfig(std::move(tdtConfig))
        , encoderHiddenSize(encoderHiddenSize)
        , parallelChunkConcurrency(parallelChunkConcurrency < 1 ? 1 : parallelChunkConcurrency)
        , streamingEnabled(streamingEnabled)
        , streamingThreshold(streamingThreshold)
        , melChunkContext(melChunkContext)
        , dualDecodeArbitration(dualDecodeArbitration)
    {
    }

    // `ASRConfig.default`.
    static ASRConfig defaults() { return ASRConfig {}; }

    // Compares every field, tdtConfig included; a clamped concurrency compares equal to an
    // explicit 1.
    bool operator==(const ASRConfig&) const = default;
};

} // namespace audrel
