#pragma once

#include <optional>
#include <vector>

#include "audrel/asr/tdt/decoder/TdtDecoderState.h"

namespace audrel {

// The result of one decode call. The four lists always have equal length.
struct TdtHypothesis {
    float score = 0; // sum of the confidences of the appended tokens
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;       // global frame index of each token
    std::vector<int> tokenDurations;   // frame advance of each token
    std::vector<float> tokenConfidences; // each in [0, 1]
    std::optional<int> lastToken;

    TdtHypothesis() = default;
    // A fresh hypothesis: empty, with a copy of the caller's state.
    explicit TdtHypothesis(const TdtDecoderState& state) : decState(state) {}

    bool isEmpty() const { return ySequence.empty(); }
};

} // namespace audrel
