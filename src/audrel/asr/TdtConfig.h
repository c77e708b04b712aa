/*
 * Holds the greedy TDT decoding settings with in-class defaults. Before decoding, AsrManager's
 * decode step replaces blankId with the value for the loaded model version, so the default here is
 * overwritten.
 */
#pragma once

#include <vector>

namespace audrel {

// Parameters of the TDT greedy decoder.
struct TdtConfig {
    bool includeTokenDuration = true;
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins {0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    // `TdtConfig.default`.
    static TdtConfig defaults() { return TdtConfig {}; }

    bool operator==(const TdtConfig&) const = default;
};

} // namespace audrel
