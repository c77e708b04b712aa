/*
 * Declares the per-stage timings, throughput and peak-memory figures of one recognition, with
 * their JSON conversion. GPU utilization is the only optional figure, and the defaulted comparison
 * checks all seven fields.
 */
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace audrel {

// Timing breakdown; never produced on the TDT path.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& value);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& value);

} // namespace audrel
