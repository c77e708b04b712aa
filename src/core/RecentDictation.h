#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/ReferenceDate.h"
#include "core/Uuid.h"

namespace lirra {

// One finished dictation, as counted in the activity totals.
struct RecentDictation {
    Uuid id;
    Date date;
    std::string text;
    std::optional<std::string> originalText;
    double recordingSeconds = 0;
    std::optional<std::string> appName;
    std::optional<std::string> bundleIdentifier;

    // Normalises: text trimmed, originalText kept only when it differs from the trimmed text,
    // recordingSeconds 0 unless finite and not negative.
    static RecentDictation make(Uuid id, Date date, std::string_view text, double recordingSeconds,
                                std::optional<std::string> appName, std::optional<std::string> bundleIdentifier,
                                std::optional<std::string> originalText);

    std::int64_t wordCount() const;

    friend bool operator==(const RecentDictation&, const RecentDictation&) = default;
};

// JSON form; reading takes values as they are (no normalisation) and throws on a missing
// required key or a wrong type.
void to_json(nlohmann::json& json, const RecentDictation& dictation);
void from_json(const nlohmann::json& json, RecentDictation& dictation);

} // namespace lirra
