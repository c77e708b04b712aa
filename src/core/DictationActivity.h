#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/RecentDictation.h"
#include "core/Uuid.h"

namespace lirra {

// What the user has dictated: running totals and, when history is on, the last few dictations.
struct DictationActivity {
    static constexpr std::size_t recentLimit = 5;
    static constexpr double typedWordsPerMinute = 40;

    std::vector<RecentDictation> recent; // newest first
    std::int64_t totalWords = 0;
    std::int64_t totalDictations = 0;
    double totalRecordingSeconds = 0;

    // Typing time the dictated words would have taken, less the time spent speaking; never negative.
    double estimatedSecondsSaved() const;

    // Counts a finished dictation once: empty texts and a repeat of the last counted one are
    // ignored. Without history the recent list is emptied, while the totals keep counting.
    void record(const RecentDictation& dictation, bool keepHistory);
    void clearHistory();
    void resetTotals();

    friend bool operator==(const DictationActivity&, const DictationActivity&) = default;
    friend void to_json(nlohmann::json& json, const DictationActivity& activity);
    friend void from_json(const nlohmann::json& json, DictationActivity& activity);

private:
    // Guards against the same dictation being delivered twice in a row.
    std::optional<Uuid> lastRecordedID;
};

// Reading requires "recent", "totalWords", "totalDictations" and "totalRecordingSeconds" with
// their types and throws otherwise, so a damaged or foreign file is refused as a whole.
void to_json(nlohmann::json& json, const DictationActivity& activity);
void from_json(const nlohmann::json& json, DictationActivity& activity);

} // namespace lirra
