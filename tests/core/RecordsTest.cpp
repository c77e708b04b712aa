/*
 * Checks the plain value records of the core: how CapturedAudio derives its duration, how
 * ModelPreparationProgress reports a fraction and a label, how RecentDictation cleans its inputs
 * in make, counts words and reads and writes JSON, and how UpdateActivityGate arbitrates between
 * work leases and an installation reservation. The tests share no state, and each builds its
 * records fresh. RecentDictation is checked on two paths that differ on purpose. make cleans what
 * it is given, while reading JSON keeps stored values unchanged but refuses missing, mistyped or
 * out-of-range fields.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/CapturedAudio.h"
#include "core/ModelPreparationProgress.h"
#include "core/RecentDictation.h"
#include "core/UpdateActivityGate.h"

using namespace lirra;

TEST(CapturedAudioTest, DurationIsSamplesOverRateAndZeroWithoutRate)
{
    // Duration is sample count over sample rate, so 8000 samples at 16000 Hz give 0.5 seconds; a
    // rate of zero or below gives 0 instead of a division.
    EXPECT_DOUBLE_EQ((CapturedAudio{std::vector<float>(8000), 16000}).duration(), 0.5);
    EXPECT_DOUBLE_EQ((CapturedAudio{std::vector<float>(8000), 0}).duration(), 0);
    EXPECT_DOUBLE_EQ((CapturedAudio{std::vector<float>(8000), -16000}).duration(), 0);
}

TEST(ModelPreparationProgressTest, FractionIsClampedAndOnlyForDownloads)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Download fractions are clamped into 0 to 1, so 1.7 reads as 1.0 and -0.2 as 0.0. NaN,
    // infinity and no value give no fraction at all rather than a clamped number, and the checking
    // and loading stages never carry one.
    EXPECT_EQ(ModelPreparationProgress::downloading(1.7).fraction(), 1.0);
    EXPECT_EQ(ModelPreparationProgress::downloading(-0.2).fraction(), 0.0);
    EXPECT_EQ(ModelPreparationProgress::downloading(0.25).fraction(), 0.25);
    EXPECT_EQ(ModelPreparationProgress::downloading(nan).fraction(), std::nullopt);
    EXPECT_EQ(ModelPreparationProgress::downloading(inf).fraction(), std::nullopt);
    EXPECT_EQ(ModelPreparationProgress::downloading(std::nullopt).fraction(), std::nullopt);
    EXPECT_EQ(ModelPreparationProgress::loading().fraction(), std::nullopt);
    EXPECT_EQ(ModelPreparationProgress::checkingFiles().fraction(), std::nullopt);
}

TEST(ModelPreparationProgressTest, Labels)
{
    // Each stage has a fixed label; the downloading label does not carry the fraction.
    EXPECT_EQ(ModelPreparationProgress::downloading(0.5).label(), "Downloading");
    EXPECT_EQ(ModelPreparationProgress::checkingFiles().label(), "Checking model");
    EXPECT_EQ(ModelPreparationProgress::loading().label(), "Loading model");
}

TEST(RecentDictationTest, ConstructorNormalises)
{
    const auto id = Uuid::random();
    const auto date = std::chrono::system_clock::now();
    // Negative, infinite and NaN recording lengths all become 0 in make.
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(RecentDictation::make(id, date, "x", bad, std::nullopt, std::nullopt, std::nullopt).recordingSeconds, 0);
    }
    // make trims surrounding whitespace, including the trailing newline. It then drops
    // originalText because it equals the trimmed text, and keeps originalText only when it
    // differs, as in the case below.
    const auto same = RecentDictation::make(id, date, "  hello world\n", 2.5, "Editor", "org.editor", "hello world");
    EXPECT_EQ(same.text, "hello world");
    EXPECT_EQ(same.originalText, std::nullopt);
    EXPECT_EQ(same.recordingSeconds, 2.5);
    EXPECT_EQ(same.appName, "Editor");
    EXPECT_EQ(same.bundleIdentifier, "org.editor");
    const auto changed = RecentDictation::make(id, date, "Hello.", 1, std::nullopt, std::nullopt, "um hello");
    EXPECT_EQ(changed.originalText, "um hello");
}

TEST(RecentDictationTest, IllFormedUtf8IsRepairedSoTheRecordCanBeSaved)
{
    // A Latin-1 window class, a cut sequence, an overlong form and a lone surrogate.
    const auto dictation = RecentDictation::make(Uuid::random(), std::chrono::system_clock::now(), "caf\xe9 ok", 1,
                                                 "Caf\xe9 Editor", "org.\xc3", "na\xc0\xaf\xed\xa0\x80ve");
    // Each ill-formed sequence is replaced by U+FFFD rather than dropped or refused, so the record
    // can be dumped; nlohmann::json throws when dumping invalid UTF-8 by default.
    EXPECT_EQ(dictation.text, "caf\uFFFD ok");
    EXPECT_EQ(dictation.appName, "Caf\uFFFD Editor");
    EXPECT_EQ(dictation.bundleIdentifier, "org.\uFFFD");
    // Five replacement characters stand between "na" and "ve", one for each byte of the two bad
    // sequences.
    EXPECT_EQ(dictation.originalText, "na\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDve");
    EXPECT_NO_THROW((void)nlohmann::json(dictation).dump());
    // Well-formed multi-byte text, including a four-byte emoji, passes through untouched.
    const auto kept = RecentDictation::make(Uuid::random(), std::chrono::system_clock::now(), "na\u00efve \u2014 \U0001F600", 1,
                                            "\u00c9diteur", std::nullopt, std::nullopt);
    EXPECT_EQ(kept.text, "na\u00efve \u2014 \U0001F600");
    EXPECT_EQ(kept.appName, "\u00c9diteur");
}

struct WordCountCase {
    const char* text;
    std::int64_t words;
};

class RecentDictationWordCountTest : public testing::TestWithParam<WordCountCase> {};

TEST_P(RecentDictationWordCountTest, CountsUnicodeWords)
{
    // Only the text matters here; the date and the optional fields are left empty.
    auto dictation = RecentDictation::make(Uuid::random(), {}, GetParam().text, 1, {}, {}, {});
    EXPECT_EQ(dictation.wordCount(), GetParam().words) << GetParam().text;
}

// An apostrophe inside a word and a decimal point between digits keep one word ("don't", "3.5"). A
// hyphen, comma or semicolon splits, so "well-known" counts 2. Letters outside ASCII count like
// any other, and punctuation alone counts 0.
INSTANTIATE_TEST_SUITE_P(Texts, RecentDictationWordCountTest,
                         testing::Values(WordCountCase{"", 0}, WordCountCase{"  ... !! ", 0},
                                         WordCountCase{"don't stop", 2}, WordCountCase{"a well-known fact", 4},
                                         WordCountCase{"it costs 3.5 dollars", 4},
                                         WordCountCase{"Grüße aus Köln, sagte sie.", 5},
                                         WordCountCase{"one,two;three", 3}));

TEST(RecentDictationTest, JsonRoundTripLeavesAbsentFieldsOut)
{
    // A fixed id and date keep the dumped text stable for the comparison.
    const auto id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const auto date = dateFromReferenceSeconds(786000000.5);
    const auto dictation = RecentDictation::make(id, date, "Hello there", 3.25, std::nullopt, "org.editor", std::nullopt);
    const nlohmann::json json = dictation;
    // nlohmann::json writes object keys in alphabetical order. The id comes out upper-case and the
    // date as the same seconds given to dateFromReferenceSeconds. The absent appName and
    // originalText are left out rather than written as null.
    EXPECT_EQ(json.dump(),
              R"({"bundleIdentifier":"org.editor","date":786000000.5,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","recordingSeconds":3.25,"text":"Hello there"})");
    // Reading the dump back gives an equal record, so the half second in the date survives the
    // round trip.
    EXPECT_EQ(json.get<RecentDictation>(), dictation);
}

TEST(RecentDictationTest, ReadingTakesValuesAsTheyAreAndRefusesMissingOrWrongFields)
{
    auto json = nlohmann::json::parse(
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"text":" padded ","recordingSeconds":-4,"originalText":" padded "})");
    // Unlike make, reading keeps the padding, the negative length and an originalText equal to the
    // text.
    const auto read = json.get<RecentDictation>();
    EXPECT_EQ(read.text, " padded ");
    EXPECT_EQ(read.originalText, " padded ");
    EXPECT_EQ(read.recordingSeconds, -4);

    // Each of these four keys is required. appName and bundleIdentifier are absent from this
    // object and it still reads, so those two are optional.
    for (const char* key : {"id", "date", "text", "recordingSeconds"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<RecentDictation>(), nlohmann::json::exception) << key;
    }
    auto wrongType = json;
    // A number given as a string is refused rather than converted. An id that does not parse also
    // raises a json exception, so a reader has one exception type to catch.
    wrongType["recordingSeconds"] = "4";
    EXPECT_THROW(wrongType.get<RecentDictation>(), nlohmann::json::exception);
    auto badId = json;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(badId.get<RecentDictation>(), nlohmann::json::exception);
}

TEST(RecentDictationTest, DatesAreReadFrom1970UpTo2200)
{
    auto json = nlohmann::json::parse(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"t","recordingSeconds":1})");
    const struct {
        double seconds;
        bool accepted;
    } cases[] = {
        {-978307200, true},  // 1970-01-01
        {6279811199.5, true}, // the last moment of 2199
        {-978307200.5, false},
        {6279811200, false}, // 2200-01-01
        {9e9, false},
        {1e300, false},
        {-1e300, false},
    };
    // The accepted range runs from the 1970 case inclusive to just below the 2200 boundary; half a
    // second past either end, and huge values, throw. Accepted dates read back within a
    // millisecond of the stored seconds.
    for (const auto& c : cases) {
        json["date"] = c.seconds;
        if (c.accepted)
            EXPECT_NEAR(secondsSinceReferenceDate(json.get<RecentDictation>().date), c.seconds, 1e-3) << c.seconds;
        else
            EXPECT_THROW(json.get<RecentDictation>(), nlohmann::json::exception) << c.seconds;
    }
}

TEST(UpdateActivityGateTest, ReservationWaitsForLeasesAndRefusesNewOnes)
{
    // While any lease from beginWork is open, the gate is busy and reserveInstallation fails
    // without entering the installing state. Once the last lease finishes the reservation
    // succeeds. From then on beginWork returns nullptr until cancelInstallation reopens the gate.
    auto gate = UpdateActivityGate::make();
    auto lease = gate->beginWork();
    ASSERT_NE(lease, nullptr);
    EXPECT_TRUE(gate->isBusy());
    EXPECT_FALSE(gate->reserveInstallation());
    EXPECT_FALSE(gate->isInstalling());
    lease->finish();
    EXPECT_FALSE(gate->isBusy());
    EXPECT_TRUE(gate->reserveInstallation());
    EXPECT_TRUE(gate->isInstalling());
    EXPECT_EQ(gate->beginWork(), nullptr);
    gate->cancelInstallation();
    EXPECT_NE(gate->beginWork(), nullptr);
}

TEST(UpdateActivityGateTest, FinishTwiceOrDropAfterFinishRemovesOnlyItsOwnEntry)
{
    auto gate = UpdateActivityGate::make();
    auto first = gate->beginWork();
    auto second = gate->beginWork();
    // Each lease has its own id, so finishing one twice, or dropping it after finish, removes only
    // its own entry and leaves the other lease counted.
    EXPECT_NE(first->id(), second->id());
    first->finish();
    first->finish();
    first.reset();
    EXPECT_TRUE(gate->isBusy());
    second.reset(); // a dropped lease finishes itself
    EXPECT_FALSE(gate->isBusy());
}

TEST(UpdateActivityGateTest, LeaseKeepsGateAlive)
{
    // While the lease lives, the gate outlasts the test's own shared_ptr; dropping the lease is
    // what frees it.
    auto gate = UpdateActivityGate::make();
    auto lease = gate->beginWork();
    std::weak_ptr<UpdateActivityGate> weak = gate;
    gate.reset();
    EXPECT_FALSE(weak.expired());
    lease.reset();
    EXPECT_TRUE(weak.expired());
}
