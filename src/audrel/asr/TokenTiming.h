#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace audrel {

// One recognized token with its time span (seconds from the start of the input).
struct TokenTiming {
    std::string token; // vocabulary text with every "▁" replaced by a space, not trimmed
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0; // at least startTime + 0.001
    float confidence = 0;

    bool operator==(const TokenTiming&) const = default;
};

void to_json(nlohmann::json& json, const TokenTiming& value);
void from_json(const nlohmann::json& json, TokenTiming& value);

} // namespace audrel
