#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audrel/asr/ASRPerformanceMetrics.h"
#include "audrel/asr/TokenTiming.h"

namespace audrel {

// The outcome of one recognition.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;       // seconds of input
    double processingTime = 0; // wall-clock seconds
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // Real-time factor: Float(duration) / Float(processingTime).
    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

    // A copy with the text replaced and the two term lists set.
    ASRResult withRescoring(std::string text, std::vector<std::string> detected, std::vector<std::string> applied) const;

    bool operator==(const ASRResult&) const = default;
};

// The four fields that may be absent are written only when present.
void to_json(nlohmann::json& json, const ASRResult& value);
void from_json(const nlohmann::json& json, ASRResult& value);

} // namespace audrel
