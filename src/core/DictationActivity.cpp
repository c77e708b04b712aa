/*
 * Updates dictation totals and the recent list as dictations are recorded, and converts them to
 * and from JSON. record() adds to both halves, while clearHistory() and resetTotals() each empty
 * one half and leave the other and the last recorded ID alone.
 */
#include "core/DictationActivity.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/JsonFields.h"

namespace lirra {

namespace {

// Totals read from an edited file may sit near the limit; they stop there rather than
// overflow. Counts are never negative, so only the upper limit can be reached.
void addCount(std::int64_t& total, std::int64_t count)
{
    // __builtin_add_overflow stores the wrapped sum and returns true on overflow, so the total is
    // then replaced by the maximum.
    if (__builtin_add_overflow(total, count, &total))
        total = std::numeric_limits<std::int64_t>::max();
}

} // namespace

double DictationActivity::estimatedSecondsSaved() const
{
    // Example: 400 words at 40 words per minute is 600 seconds of typing; after 120 seconds of
    // recording, 480 seconds are saved.
    const double typingSeconds = static_cast<double>(totalWords) / typedWordsPerMinute * 60;
    return std::max(typingSeconds - totalRecordingSeconds, 0.0);
}

void DictationActivity::record(const RecentDictation& dictation, bool keepHistory)
{
    if (dictation.text.empty() || lastRecordedID == dictation.id)
        return;
    // Set before the history check below, so a repeated delivery is ignored even when history is
    // off.
    lastRecordedID = dictation.id;
    addCount(totalWords, dictation.wordCount());
    addCount(totalDictations, 1);
    totalRecordingSeconds += dictation.recordingSeconds;
    if (!keepHistory) {
        recent.clear();
        return;
    }
    // Inserted at the front to keep newest first; with six entries the oldest is cut off by the
    // resize.
    recent.insert(recent.begin(), dictation);
    if (recent.size() > recentLimit)
        recent.resize(recentLimit);
}

void DictationActivity::clearHistory()
{
    recent.clear();
}

void DictationActivity::resetTotals()
{
    totalWords = 0;
    totalDictations = 0;
    totalRecordingSeconds = 0;
}

void to_json(nlohmann::json& json, const DictationActivity& activity)
{
    json = nlohmann::json::object();
    json["recent"] = activity.recent;
    json["totalWords"] = activity.totalWords;
    json["totalDictations"] = activity.totalDictations;
    json["totalRecordingSeconds"] = activity.totalRecordingSeconds;
    json::putOptional(json, "lastRecordedID", activity.lastRecordedID);
}

void from_json(const nlohmann::json& json, DictationActivity& activity)
{
    // Filled in a fresh value and moved in only at the end, so a throw from any required field
    // leaves the caller's activity as it was.
    DictationActivity read;
    read.recent = json::required<std::vector<RecentDictation>>(json, "recent");
    read.totalWords = json::requiredCount(json, "totalWords");
    read.totalDictations = json::requiredCount(json, "totalDictations");
    read.totalRecordingSeconds = json::requiredNumber(json, "totalRecordingSeconds");
    read.lastRecordedID = json::optional<Uuid>(json, "lastRecordedID");
    activity = std::move(read);
}

} // namespace lirra
