/*
 * Converts ASRPerformanceMetrics to and from a JSON object keyed by field name. gpuUtilization is
 * written only when set, and on reading it may be absent or null.
 */
#include "audrel/asr/ASRPerformanceMetrics.h"

#include "audrel/asr/JsonOptional.h"

namespace audrel {

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& value)
{
    json = nlohmann::json {{"preprocessorTime", value.preprocessorTime}, {"encoderTime", value.encoderTime},
        {"decoderTime", value.decoderTime}, {"totalProcessingTime", value.totalProcessingTime}, {"rtfx", value.rtfx},
        {"peakMemoryMB", value.peakMemoryMB}};
    if (value.gpuUtilization)
        json["gpuUtilization"] = *value.gpuUtilization;
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& value)
{
    // Each required key is read with at(), so a missing key or a wrong type throws and leaves the
    // fields after it unread.
    value.preprocessorTime = json.at("preprocessorTime").get<double>();
    value.encoderTime = json.at("encoderTime").get<double>();
    value.decoderTime = json.at("decoderTime").get<double>();
    value.totalProcessingTime = json.at("totalProcessingTime").get<double>();
    value.rtfx = json.at("rtfx").get<float>();
    value.peakMemoryMB = json.at("peakMemoryMB").get<float>();
    jsonio::readOptional(json, "gpuUtilization", value.gpuUtilization);
}

} // namespace audrel
