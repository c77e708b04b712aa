/*
 * Builds normalised dictation records and converts them to and from JSON. `make` repairs
 * ill-formed UTF-8 in every string and drops redundant or invalid values, while `from_json` takes
 * stored values as they are.
 */
#include "core/RecentDictation.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/JsonFields.h"
#include "core/Text.h"

namespace lirra {

RecentDictation RecentDictation::make(Uuid id, Date date, std::string_view text, double recordingSeconds,
                                      std::optional<std::string> appName, std::optional<std::string> bundleIdentifier,
                                      std::optional<std::string> originalText)
{
    // The activity file holds UTF-8 only: one stray byte (a Latin-1 window class) would make
    // every later save of it fail.
    const auto wellFormed = [](std::optional<std::string> value) -> std::optional<std::string> {
        if (value)
            return text::wellFormedUtf8(*value);
        return std::nullopt;
    };
    RecentDictation dictation;
    dictation.id = id;
    dictation.date = date;
    // Ill-formed bytes are replaced before trimming, so the trimming sees only well-formed UTF-8.
    dictation.text = text::trimmed(text::wellFormedUtf8(text));
    originalText = wellFormed(std::move(originalText));
    // The comparison is against the cleaned, trimmed text, but the original itself is not trimmed.
    // For example, text " hi\n" with original "hi" drops the original, while original " hi" is
    // kept.
    if (originalText && *originalText != dictation.text)
        dictation.originalText = std::move(originalText);
    // NaN, infinities and negative values all become 0. For example, -2.5 gives 0, while 3.2 is
    // kept.
    dictation.recordingSeconds = std::isfinite(recordingSeconds) && recordingSeconds >= 0 ? recordingSeconds : 0;
    dictation.appName = wellFormed(std::move(appName));
    dictation.bundleIdentifier = wellFormed(std::move(bundleIdentifier));
    return dictation;
}

std::int64_t RecentDictation::wordCount() const
{
    return text::wordCount(text);
}

void to_json(nlohmann::json& json, const RecentDictation& dictation)
{
    json = nlohmann::json::object();
    json["id"] = dictation.id;
    // Stored as seconds since the 2001 reference date.
    json["date"] = ReferenceDateJson::encode(dictation.date);
    json["text"] = dictation.text;
    json::putOptional(json, "originalText", dictation.originalText);
    json["recordingSeconds"] = dictation.recordingSeconds;
    json::putOptional(json, "appName", dictation.appName);
    json::putOptional(json, "bundleIdentifier", dictation.bundleIdentifier);
}

void from_json(const nlohmann::json& json, RecentDictation& dictation)
{
    dictation.id = json::required<Uuid>(json, "id");
    // Throws unless the value is a number between 1970 and 2200.
    dictation.date = ReferenceDateJson::decode(json.at("date"));
    dictation.text = json::required<std::string>(json, "text");
    dictation.originalText = json::optional<std::string>(json, "originalText");
    dictation.recordingSeconds = json::requiredNumber(json, "recordingSeconds");
    dictation.appName = json::optional<std::string>(json, "appName");
    dictation.bundleIdentifier = json::optional<std::string>(json, "bundleIdentifier");
}

} // namespace lirra
