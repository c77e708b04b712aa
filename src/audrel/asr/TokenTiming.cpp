/*
 * Converts TokenTiming to and from a JSON object with one key per field. Every key is required
 * when reading, and a missing key or a wrong type makes the at/get calls throw.
 */
#include "audrel/asr/TokenTiming.h"

#include <nlohmann/json.hpp>

namespace audrel {

void to_json(nlohmann::json& json, const TokenTiming& value)
{
    json = nlohmann::json {{"token", value.token}, {"tokenId", value.tokenId}, {"startTime", value.startTime},
        {"endTime", value.endTime}, {"confidence", value.confidence}};
}

void from_json(const nlohmann::json& json, TokenTiming& value)
{
    value.token = json.at("token").get<std::string>();
    value.tokenId = json.at("tokenId").get<int>();
    value.startTime = json.at("startTime").get<double>();
    value.endTime = json.at("endTime").get<double>();
    value.confidence = json.at("confidence").get<float>();
}

} // namespace audrel
