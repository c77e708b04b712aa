/*
 * Holds one joint step's chosen token, its probability, its duration bin and, when requested, the
 * top-K candidates.
 */
#pragma once

#include <optional>
#include <vector>

namespace audrel {

// One joint evaluation.
struct TdtJointDecision {
    int token = 0;
    float probability = 0;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

} // namespace audrel
