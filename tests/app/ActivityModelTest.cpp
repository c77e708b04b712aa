// The activity view model against real files: an unreadable file is never written, history
// switched off is forgotten at once, and unsaved changes hold exactly one lease on the gate.
#include <unistd.h>

#include <filesystem>

#include <QDateTime>
#include <QVariantMap>
#include <gtest/gtest.h>

#include "FileContent.h"

#include "app/ActivityModel.h"

namespace fs = std::filesystem;

namespace lirra::app {
namespace {

using lirra::testing::readFile;
using lirra::testing::writeFile;

// Builds a dictation at the fixed reference time 786000000 from the app "Editor" ("org.editor"),
// with an optional original text.
RecentDictation dictation(std::string_view text, double seconds, std::optional<std::string> originalText = std::nullopt)
{
    return RecentDictation::make(Uuid::random(), dateFromReferenceSeconds(786000000), text, seconds, "Editor",
                                 "org.editor", std::move(originalText));
}

class ActivityModelTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes running in parallel apart; the folder
    // is removed before and after each test.
    ActivityModelTest()
        : folder_(fs::path(::testing::TempDir()) / ("lirra-activity-model-" + std::to_string(::getpid())))
    {
        fs::remove_all(folder_);
    }
    ~ActivityModelTest() override { fs::remove_all(folder_); }

    fs::path file() const { return folder_ / "data" / "dictation-activity-v1.json"; }
    platform::DictationActivityStore store() const { return platform::DictationActivityStore(file()); }

    DictationActivity twoDictations() const
    {
        DictationActivity activity;
        activity.record(dictation("one two three", 4), true);
        activity.record(dictation("four", 1), true);
        return activity;
    }

    fs::path folder_;
    // Each test gets a fresh gate, so no lease or reservation carries over from another test.
    std::shared_ptr<UpdateActivityGate> gate_ = UpdateActivityGate::make();
};

TEST_F(ActivityModelTest, UnreadableFileIsReportedAndNeverOverwritten)
{
    // Three contents the model must refuse: invalid JSON, an object holding only totalWords, and a
    // top-level array.
    for (const std::string content : {"{not json", R"({"totalWords": 3})", "[]"}) {
        SCOPED_TRACE(content);
        writeFile(file(), content);
        ActivityModel model(store(), true, gate_);
        EXPECT_EQ(model.errorMessage(), std::string(ActivityModel::unreadableMessage));
        EXPECT_EQ(model.data(), DictationActivity{});

        // The save is refused, so the file keeps its exact bytes, and unsaved changes against an
        // unreadable file take no lease.
        model.setData(twoDictations());
        model.save();
        EXPECT_EQ(readFile(file()), content);
        EXPECT_FALSE(gate_->isBusy());
        // The unreadable message stays after the refused save; it is not replaced by the unsaved
        // message.
        EXPECT_EQ(model.errorMessageText().toStdString(), ActivityModel::unreadableMessage);
    }
}

TEST_F(ActivityModelTest, HistoryOffForgetsStoredRecentDictationsAndSaves)
{
    const DictationActivity stored = twoDictations();
    store().save(stored);

    // With history off, construction itself clears the recent dictations and writes the result, as
    // the load below shows.
    ActivityModel model(store(), false, gate_);

    DictationActivity expected = stored;
    expected.clearHistory();
    EXPECT_EQ(model.data(), expected);
    EXPECT_EQ(store().load(), expected);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(gate_->isBusy());
}

TEST_F(ActivityModelTest, HistoryOnKeepsTheFileAsItIs)
{
    store().save(twoDictations());
    const std::string before = readFile(file());

    // With history on, construction leaves the file untouched, byte for byte.
    ActivityModel model(store(), true, gate_);

    EXPECT_EQ(model.data(), store().load());
    EXPECT_EQ(model.data().recent.size(), 2u);
    EXPECT_EQ(readFile(file()), before);
}

// The folder of the file is blocked by a plain file of the same name, so writing fails.
TEST_F(ActivityModelTest, FailedSavesHoldOneLeaseUntilASaveSucceeds)
{
    ActivityModel model(store(), true, gate_);
    // file().parent_path() is the "data" folder; a plain file of that name makes creating it fail.
    writeFile(file().parent_path(), "in the way");
    model.setData(twoDictations());

    model.save();
    EXPECT_EQ(model.errorMessage(), std::string(ActivityModel::unsavedMessage));
    EXPECT_TRUE(gate_->isBusy());
    // A second failed save must not take a second lease. The successful save below, after which
    // the gate is no longer busy, shows that only one was held.
    model.save();
    EXPECT_EQ(model.errorMessage(), std::string(ActivityModel::unsavedMessage));
    EXPECT_TRUE(gate_->isBusy());
    EXPECT_FALSE(gate_->reserveInstallation());

    fs::remove(file().parent_path());
    model.save();
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(gate_->isBusy());
    EXPECT_EQ(store().load(), model.data());
}

TEST_F(ActivityModelTest, SaveWhileAnInstallationIsReservedKeepsTheChangesInMemory)
{
    ActivityModel model(store(), true, gate_);
    // The reservation is granted first. The save then neither writes the file nor reports an
    // error, and the changes stay in memory.
    ASSERT_TRUE(gate_->reserveInstallation());
    model.setData(twoDictations());

    model.save();

    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(model.errorMessage());
    EXPECT_EQ(model.data().totalDictations, 2);
}

TEST_F(ActivityModelTest, RecentDictationsAreShownWithTheirPresentFieldsOnly)
{
    ActivityModel model(store(), true, gate_);
    int changes = 0;
    // Counts the changed signals; setData must emit exactly one.
    QObject::connect(&model, &ActivityModel::changed, [&changes] { ++changes; });
    DictationActivity activity;
    const RecentDictation cleaned = dictation("Send the file.", 2.5, "um send the file");
    const RecentDictation plain =
        RecentDictation::make(Uuid::random(), dateFromReferenceSeconds(786000060), "hello", 1, std::nullopt, std::nullopt, std::nullopt);
    activity.record(cleaned, true);
    activity.record(plain, true);

    model.setData(activity);

    EXPECT_EQ(changes, 1);
    // "Send the file." has three words and "hello" has one, making 4.
    EXPECT_EQ(model.totalWords(), 4);
    EXPECT_EQ(model.totalDictations(), 2);
    const QVariantList recent = model.recentDictations();
    ASSERT_EQ(recent.size(), 2);
    // Newest first: the dictation recorded last is at index 0.
    const QVariantMap newest = recent[0].toMap();
    // Only present fields appear, and QVariantMap lists its keys in sorted order.
    EXPECT_EQ(newest.keys(), (QStringList{"date", "id", "recordingSeconds", "text"}));
    EXPECT_EQ(newest["text"].toString(), "hello");
    const QVariantMap older = recent[1].toMap();
    EXPECT_EQ(older["id"].toString().toStdString(), cleaned.id.string());
    EXPECT_EQ(older["text"].toString(), "Send the file.");
    EXPECT_EQ(older["originalText"].toString(), "um send the file");
    EXPECT_EQ(older["appName"].toString(), "Editor");
    EXPECT_EQ(older["bundleIdentifier"].toString(), "org.editor");
    EXPECT_EQ(older["recordingSeconds"].toDouble(), 2.5);
    // 786000000 s after 2001-01-01T00:00:00Z.
    EXPECT_EQ(older["date"].toDateTime(), QDateTime::fromSecsSinceEpoch(978307200LL + 786000000LL, Qt::UTC));
}

struct TimeSavedCase {
    std::int64_t words;
    double recordingSeconds;
    const char* text;
};

class ActivityModelTimeSavedTest : public ActivityModelTest, public ::testing::WithParamInterface<TimeSavedCase> {};

TEST_P(ActivityModelTimeSavedTest, ReadsAsHoursAndWholeMinutes)
{
    ActivityModel model(store(), true, gate_);
    DictationActivity activity;
    activity.totalWords = GetParam().words;
    activity.totalRecordingSeconds = GetParam().recordingSeconds;
    model.setData(activity);
    EXPECT_EQ(model.timeSaved().toStdString(), GetParam().text);
}

// These cases fix the display: 39 words in 60 s shows "0m", 40 words in 30 s shows "<1m", and
// whole hours still print their minutes, as in "1h 0m".
INSTANTIATE_TEST_SUITE_P(Totals, ActivityModelTimeSavedTest,
                         ::testing::Values(TimeSavedCase{0, 0, "0m"}, TimeSavedCase{0, 12, "0m"},
                                           TimeSavedCase{39, 60, "0m"}, TimeSavedCase{40, 30, "<1m"},
                                           TimeSavedCase{100, 60, "1m"}, TimeSavedCase{1000, 100, "23m"},
                                           TimeSavedCase{2400, 0, "1h 0m"}, TimeSavedCase{5400, 0, "2h 15m"},
                                           TimeSavedCase{10000, 0, "4h 10m"}));

} // namespace
} // namespace lirra::app
