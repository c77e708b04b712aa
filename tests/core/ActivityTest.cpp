/*
 * Tests DictationActivity, which keeps running totals of words, dictations and recording seconds,
 * holds a newest-first list of recent dictations, and remembers the last recorded id so that an
 * immediate repeat is ignored. The tests cover the history limit, recording with history turned
 * off, clearing the history and resetting the totals, totals that saturate, the estimate of time
 * saved, and JSON encoding. Decoding is strict: any missing or mistyped field rejects the whole
 * record.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/DictationActivity.h"

using namespace lirra;

namespace {

// Each call gets a new random id, so two calls with the same text are separate dictations. Only
// passing the same object again triggers the duplicate guard.
RecentDictation dictation(std::string_view text, double seconds = 1)
{
    return RecentDictation::make(Uuid::random(), dateFromReferenceSeconds(786000000), text, seconds, "Editor",
                                 "org.editor", std::nullopt);
}

std::vector<std::string> texts(const DictationActivity& activity)
{
    std::vector<std::string> result;
    for (const auto& entry : activity.recent)
        result.push_back(entry.text);
    return result;
}

// get<DictationActivity> throws nlohmann::json::exception on bad input, and the unreadable-file
// tests rely on this.
DictationActivity decode(const std::string& text)
{
    return nlohmann::json::parse(text).get<DictationActivity>();
}

} // namespace

TEST(DictationActivityTest, RecordAddsToTotalsAndPutsNewestFirst)
{
    DictationActivity activity;
    // Three words plus one give 4; 4.5 s plus 0.5 s give 5 s.
    activity.record(dictation("one two three", 4.5), true);
    activity.record(dictation("four", 0.5), true);
    EXPECT_EQ(activity.totalWords, 4);
    EXPECT_EQ(activity.totalDictations, 2);
    EXPECT_DOUBLE_EQ(activity.totalRecordingSeconds, 5);
    EXPECT_EQ(texts(activity), (std::vector<std::string>{"four", "one two three"}));
}

TEST(DictationActivityTest, EmptyTextChangesNothing)
{
    DictationActivity activity;
    // Whitespace-only text leaves the whole activity equal to a default one: no totals, no entry
    // and no remembered id.
    activity.record(dictation("   \n", 3), true);
    EXPECT_EQ(activity, DictationActivity{});
}

TEST(DictationActivityTest, SameDictationTwiceInARowCountsOnce)
{
    DictationActivity activity;
    const auto a = dictation("alpha");
    const auto b = dictation("beta");
    activity.record(a, true);
    activity.record(a, true);
    EXPECT_EQ(activity.totalDictations, 1);
    EXPECT_EQ(activity.recent.size(), 1u);
    activity.record(b, true);
    // The guard compares only with the dictation just before, so a, b, a counts three times.
    activity.record(a, true); // only the last one is remembered
    EXPECT_EQ(activity.totalDictations, 3);
    EXPECT_EQ(texts(activity), (std::vector<std::string>{"alpha", "beta", "alpha"}));
}

TEST(DictationActivityTest, HistoryKeepsTheFiveNewest)
{
    DictationActivity activity;
    for (const char* text : {"1", "2", "3", "4", "5", "6", "7"})
        activity.record(dictation(text), true);
    // Only the five newest stay in the list, while the totals count all seven.
    EXPECT_EQ(texts(activity), (std::vector<std::string>{"7", "6", "5", "4", "3"}));
    EXPECT_EQ(activity.totalDictations, 7);
}

TEST(DictationActivityTest, WithoutHistoryRecentIsEmptiedAndTotalsKeepCounting)
{
    DictationActivity activity;
    activity.record(dictation("kept for now", 2), true);
    // Recording with history off empties the list, including the earlier entry, but both
    // dictations still count: 3 + 2 words and 2 + 3 seconds.
    activity.record(dictation("private words", 3), false);
    EXPECT_TRUE(activity.recent.empty());
    EXPECT_EQ(activity.totalWords, 5);
    EXPECT_EQ(activity.totalDictations, 2);
    EXPECT_DOUBLE_EQ(activity.totalRecordingSeconds, 5);
}

TEST(DictationActivityTest, ClearHistoryKeepsTotalsAndDuplicateGuard)
{
    DictationActivity activity;
    const auto last = dictation("hello there", 2);
    activity.record(last, true);
    activity.clearHistory();
    EXPECT_TRUE(activity.recent.empty());
    EXPECT_EQ(activity.totalWords, 2);
    // The remembered id survives clearHistory, so the repeat changes neither the totals nor the
    // list.
    activity.record(last, true);
    EXPECT_TRUE(activity.recent.empty());
    EXPECT_EQ(activity.totalDictations, 1);
}

TEST(DictationActivityTest, ResetTotalsKeepsHistoryAndDuplicateGuard)
{
    DictationActivity activity;
    const auto last = dictation("hello there", 2);
    activity.record(last, true);
    activity.resetTotals();
    EXPECT_EQ(activity.totalWords, 0);
    EXPECT_EQ(activity.totalDictations, 0);
    EXPECT_EQ(activity.totalRecordingSeconds, 0);
    EXPECT_EQ(texts(activity), std::vector<std::string>{"hello there"});
    activity.record(last, true);
    // The guard survives resetTotals too: the repeat leaves the totals at zero.
    EXPECT_EQ(activity.totalDictations, 0);
}

TEST(DictationActivityTest, TotalsStopAtTheLimitInsteadOfOverflowing)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Both counters are decoded at the int64 maximum; adding two words saturates instead of
    // wrapping.
    auto activity = decode(R"({"recent":[],"totalWords":9223372036854775807,"totalDictations":9223372036854775807,)"
                           R"("totalRecordingSeconds":1})");
    activity.record(dictation("two words"), true);
    EXPECT_EQ(activity.totalWords, max);
    EXPECT_EQ(activity.totalDictations, max);
}

struct SavedCase {
    std::int64_t words;
    double seconds;
    double saved;
};

class DictationActivitySavedTimeTest : public testing::TestWithParam<SavedCase> {};

// The expected values fit 1.5 s of typing per word (40 words per minute) minus the recording time,
// floored at zero. For example, 80 words give 120 s, minus 30 gives 90; 10 words give 15 s, minus
// 100 floors to 0.
TEST_P(DictationActivitySavedTimeTest, TypingAtFortyWordsPerMinuteLessSpeakingTime)
{
    DictationActivity activity;
    activity.totalWords = GetParam().words;
    activity.totalRecordingSeconds = GetParam().seconds;
    EXPECT_DOUBLE_EQ(activity.estimatedSecondsSaved(), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Totals, DictationActivitySavedTimeTest,
                         testing::Values(SavedCase{0, 12, 0}, SavedCase{80, 30, 90}, SavedCase{40, 0, 60},
                                         SavedCase{10, 100, 0}, SavedCase{1, 0, 1.5}));

TEST(DictationActivityJsonTest, EmptyRecordLeavesLastRecordedIdOut)
{
    // Keys come out sorted, as nlohmann::json objects are by default. lastRecordedID is absent
    // because nothing was recorded, and the double total is written as 0.0.
    EXPECT_EQ(nlohmann::json(DictationActivity{}).dump(),
              R"({"recent":[],"totalDictations":0,"totalRecordingSeconds":0.0,"totalWords":0})");
}

TEST(DictationActivityJsonTest, RoundTripKeepsEverythingIncludingTheDuplicateGuard)
{
    DictationActivity activity;
    // The id is parsed from lowercase, and encoding writes it in uppercase.
    const auto last = RecentDictation::make(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                                            dateFromReferenceSeconds(786000000.25), "Hi you", 1.5, std::nullopt,
                                            std::nullopt, "um hi you");
    activity.record(dictation("earlier words here"), true);
    activity.record(last, true);
    const nlohmann::json json = activity;
    EXPECT_EQ(json.at("lastRecordedID"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto read = decode(json.dump());
    EXPECT_EQ(read, activity);
    // The decoded copy still holds the guard, so recording the last dictation again leaves the
    // count at 2.
    read.record(last, true);
    EXPECT_EQ(read.totalDictations, 2);
}

TEST(DictationActivityJsonTest, ReadsAFileWithoutLastRecordedId)
{
    const auto read = decode(
        R"({"recent":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":786000000,"text":"Hi","recordingSeconds":1}],)"
        R"("totalWords":12,"totalDictations":3,"totalRecordingSeconds":9.5})");
    EXPECT_EQ(read.totalWords, 12);
    EXPECT_EQ(read.totalDictations, 3);
    EXPECT_DOUBLE_EQ(read.totalRecordingSeconds, 9.5);
    EXPECT_EQ(texts(read), std::vector<std::string>{"Hi"});
    auto again = read;
    // Without lastRecordedID nothing is guarded, so even the newest entry counts again.
    again.record(read.recent.front(), true); // no id remembered, so it counts
    EXPECT_EQ(again.totalDictations, 4);
}

class DictationActivityUnreadableTest : public testing::TestWithParam<const char*> {};

// Each case lacks a required key, has a wrong type (a string, a fraction, a boolean, or an object
// for the list), has a bad id, has a recent entry without an id, or is not an object; any one of
// these rejects the record.
TEST_P(DictationActivityUnreadableTest, RefusesTheWholeRecord)
{
    EXPECT_THROW(decode(GetParam()), nlohmann::json::exception) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DictationActivityUnreadableTest,
    testing::Values(R"({"totalWords":1,"totalDictations":1,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalDictations":1,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalWords":1,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalWords":1,"totalDictations":1})",
                    R"({"recent":{},"totalWords":1,"totalDictations":1,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalWords":"1","totalDictations":1,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalWords":1.5,"totalDictations":1,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalWords":1,"totalDictations":true,"totalRecordingSeconds":1})",
                    R"({"recent":[],"totalWords":1,"totalDictations":1,"totalRecordingSeconds":"1"})",
                    R"({"recent":[],"totalWords":1,"totalDictations":1,"totalRecordingSeconds":1,"lastRecordedID":"x"})",
                    R"({"recent":[{"date":1,"text":"Hi","recordingSeconds":1}],"totalWords":1,"totalDictations":1,"totalRecordingSeconds":1})",
                    R"([])"));
