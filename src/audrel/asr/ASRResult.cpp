/*
 * Implements JSON conversion for ASRResult and builds the rescored copy. to_json always writes
 * text, confidence, duration and processingTime, and adds each optional field only when it is set.
 * from_json requires those four keys and treats an absent or null optional key as unset, so a
 * result written and read back compares equal.
 */
#include "audrel/asr/ASRResult.h"

#include "audrel/asr/JsonOptional.h"

namespace audrel {

void to_json(nlohmann::json& json, const ASRResult& value)
{
    json = nlohmann::json {{"text", value.text}, {"confidence", value.confidence}, {"duration", value.duration},
        {"processingTime", value.processingTime}};
    if (value.tokenTimings)
        json["tokenTimings"] = *value.tokenTimings;
    if (value.performanceMetrics)
        json["performanceMetrics"] = *value.performanceMetrics;
    if (value.ctcDetectedTerms)
        json["ctcDetectedTerms"] = *value.ctcDetectedTerms;
    if (value.ctcAppliedTerms)
        json["ctcAppliedTerms"] = *value.ctcAppliedTerms;
}

void from_json(const nlohmann::json& json, ASRResult& value)
{
    value.text = json.at("text").get<std::string>();
    value.confidence = json.at("confidence").get<float>();
    value.duration = json.at("duration").get<double>();
    value.processingTime = json.at("processingTime").get<double>();
    jsonio::readOptional(json, "tokenTimings", value.tokenTimings);
    jsonio::readOptional(json, "performanceMetrics", value.performanceMetrics);
    jsonio::readOptional(json, "ctcDetectedTerms", value.ctcDetectedTerms);
    jsonio::readOptional(json, "ctcAppliedTerms", value.ctcAppliedTerms);
}

// Starts from a full copy, so token timings, confidence and metrics keep their earlier values
// while the text changes. Both term lists become set even when empty, so to_json then writes them.
ASRResult ASRResult::withRescoring(std::string newText, std::vector<std::string> detected,
    std::vector<std::string> applied) const
{
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

} // namespace audrel
