/*
 * Tests the onboarding step sequence: each step's title and neighbours, the shortcut action it
 * resolves to, the step a saved value resumes at, and which OnboardingConditions must hold before
 * a step can be left. Most step rules are table-driven parameterized suites. The SetupProgress
 * tests build states with the helpers practised, testingInsertion and completed, each extending
 * the previous one, and compare whole structs so a call that should change nothing can be proven
 * to leave the state equal.
 */
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/OnboardingShortcutAction.h"
#include "core/OnboardingStep.h"
#include "core/SetupProgress.h"

using namespace lirra;

namespace {

TEST(OnboardingStepTest, AllCasesInRawValueOrder)
{
    const auto steps = OnboardingStep::allCases();
    const std::array<OnboardingStep, 7> expected{OnboardingStep::welcome,  OnboardingStep::microphone,
                                                 OnboardingStep::accessibility, OnboardingStep::model,
                                                 OnboardingStep::shortcut, OnboardingStep::practice,
                                                 OnboardingStep::ready};
    for (std::size_t index = 0; index < steps.size(); ++index) {
        EXPECT_EQ(steps[index], expected[index]);
        EXPECT_EQ(steps[index].rawValue(), static_cast<int>(index));
    }
}

// One row per step: its title, its neighbours (nullopt past either end), whether it listens for
// the shortcut, and the action resolve gives with false as the second argument.
struct StepCase {
    OnboardingStep step;
    const char* title;
    std::optional<OnboardingStep> previous;
    std::optional<OnboardingStep> next;
    bool listensForShortcut;
    OnboardingShortcutAction actionDuringSetup;
};

// Lets gtest name a failing row by its title.
void PrintTo(const StepCase& row, std::ostream* out)
{
    *out << row.title;
}

class OnboardingStepTableTest : public testing::TestWithParam<StepCase> {};

TEST_P(OnboardingStepTableTest, TitleNeighboursAndShortcutUse)
{
    const auto& row = GetParam();
    EXPECT_EQ(row.step.title(), row.title);
    EXPECT_EQ(row.step.previous(), row.previous);
    EXPECT_EQ(row.step.next(), row.next);
    EXPECT_EQ(row.step.listensForShortcut(), row.listensForShortcut);
    // With false, only shortcut resolves to checkKey and practice to dictate, while every other
    // step ignores; with true, every step resolves to dictate.
    EXPECT_EQ(OnboardingShortcutAction::resolve(row.step, false), row.actionDuringSetup);
    EXPECT_EQ(OnboardingShortcutAction::resolve(row.step, true), OnboardingShortcutAction::dictate);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OnboardingStepTableTest,
    testing::Values(
        StepCase{OnboardingStep::welcome, "Welcome", std::nullopt, OnboardingStep::microphone, false,
                 OnboardingShortcutAction::ignore},
        StepCase{OnboardingStep::microphone, "Microphone", OnboardingStep::welcome, OnboardingStep::accessibility,
                 false, OnboardingShortcutAction::ignore},
        StepCase{OnboardingStep::accessibility, "App access", OnboardingStep::microphone, OnboardingStep::model,
                 false, OnboardingShortcutAction::ignore},
        StepCase{OnboardingStep::model, "Voice model", OnboardingStep::accessibility, OnboardingStep::shortcut, false,
                 OnboardingShortcutAction::ignore},
        StepCase{OnboardingStep::shortcut, "Shortcut", OnboardingStep::model, OnboardingStep::practice, true,
                 OnboardingShortcutAction::checkKey},
        StepCase{OnboardingStep::practice, "Try it", OnboardingStep::shortcut, OnboardingStep::ready, true,
                 OnboardingShortcutAction::dictate},
        StepCase{OnboardingStep::ready, "Ready", OnboardingStep::practice, std::nullopt, false,
                 OnboardingShortcutAction::ignore}));

TEST(OnboardingStepTest, ResumesNoFurtherThanTheModelStep)
{
    // Saved values 0 to 2 resume as themselves, 3 to 6 resume at model, and negative values,
    // values of 7 or more, and 1 << 40 (beyond 32 bits) fall back to welcome.
    const std::array<std::pair<std::int64_t, OnboardingStep>, 11> cases{{
        {-1, OnboardingStep::welcome},
        {0, OnboardingStep::welcome},
        {1, OnboardingStep::microphone},
        {2, OnboardingStep::accessibility},
        {3, OnboardingStep::model},
        {4, OnboardingStep::model},
        {5, OnboardingStep::model},
        {6, OnboardingStep::model},
        {7, OnboardingStep::welcome},
        {9, OnboardingStep::welcome},
        {std::int64_t{1} << 40, OnboardingStep::welcome},
    }};
    for (const auto& [saved, step] : cases)
        EXPECT_EQ(OnboardingStep::resume(saved), step) << saved;
}

// canContinue: every step is tried with all conditions met, then with each single condition
// missing; it may be left only when every condition it needs is met.

using Condition = bool OnboardingConditions::*;

namespace needs {
constexpr Condition microphone = &OnboardingConditions::microphone;
constexpr Condition accessibility = &OnboardingConditions::accessibility;
constexpr Condition model = &OnboardingConditions::modelReady;
constexpr Condition shortcut = &OnboardingConditions::shortcutReady;
constexpr Condition practice = &OnboardingConditions::practiceComplete;
constexpr Condition tested = &OnboardingConditions::shortcutTested;
} // namespace needs

struct ContinueCase {
    OnboardingStep step;
    std::vector<Condition> needed;
};

class OnboardingCanContinueTest : public testing::TestWithParam<ContinueCase> {};

TEST_P(OnboardingCanContinueTest, NeedsExactlyItsConditions)
{
    const auto& [step, needed] = GetParam();
    const std::array<Condition, 6> all{needs::microphone, needs::accessibility, needs::model,
                                       needs::shortcut,   needs::practice,      needs::tested};
    // All six flags set, so every step can continue; the loop then clears one flag at a time.
    const OnboardingConditions everything{true, true, true, true, true, true};
    EXPECT_TRUE(step.canContinue(everything));
    // With every flag false, only a step with an empty needed list can continue, which in the
    // table is welcome alone.
    EXPECT_EQ(step.canContinue(OnboardingConditions{}), needed.empty());
    for (std::size_t index = 0; index < all.size(); ++index) {
        auto missing = everything;
        // Clears one condition through the member pointer; the step must then refuse exactly when
        // that condition is in its needed list.
        missing.*all[index] = false;
        const bool isNeeded = std::ranges::find(needed, all[index]) != needed.end();
        EXPECT_EQ(step.canContinue(missing), !isNeeded) << step.title() << " without condition " << index;
    }
}

// Needs build up step by step; shortcut additionally needs shortcutTested but not
// practiceComplete, while practice and ready need practiceComplete but not shortcutTested.
INSTANTIATE_TEST_SUITE_P(
    Steps, OnboardingCanContinueTest,
    testing::Values(
        ContinueCase{OnboardingStep::welcome, {}}, ContinueCase{OnboardingStep::microphone, {needs::microphone}},
        ContinueCase{OnboardingStep::accessibility, {needs::microphone, needs::accessibility}},
        ContinueCase{OnboardingStep::model, {needs::microphone, needs::accessibility, needs::model}},
        ContinueCase{OnboardingStep::shortcut,
                     {needs::microphone, needs::accessibility, needs::model, needs::shortcut, needs::tested}},
        ContinueCase{OnboardingStep::practice,
                     {needs::microphone, needs::accessibility, needs::model, needs::shortcut, needs::practice}},
        ContinueCase{OnboardingStep::ready,
                     {needs::microphone, needs::accessibility, needs::model, needs::shortcut, needs::practice}}));

// SetupProgress

DictationSnapshot finished(DictationPhase phase, std::optional<TextInsertionResult> result,
                           std::optional<std::string> transcript)
{
    // Builds a snapshot with only phase, insertion result and last transcript set, the three
    // fields the SetupProgress tests vary.
    DictationSnapshot snapshot;
    snapshot.phase = phase;
    snapshot.insertionResult = result;
    snapshot.lastTranscript = std::move(transcript);
    return snapshot;
}

DictationSnapshot previewed(std::optional<std::string> transcript)
{
    // A ready snapshot whose result is previewed, the kind practice accepts.
    return finished(DictationPhase::ready, TextInsertionResult::previewed, std::move(transcript));
}

DictationSnapshot delivered(TextInsertionResult result)
{
    // A ready snapshot with a delivery result and the fixed transcript "hello".
    return finished(DictationPhase::ready, result, "hello");
}

// A practice stage with the shortcut seen and the transcript " hello there " kept, ready for
// testInsertion.
SetupProgress practised()
{
    SetupProgress progress;
    progress.detectedShortcut();
    progress.received(previewed(" hello there "));
    return progress;
}

SetupProgress testingInsertion()
{
    // practised plus testInsertion, which moves the stage to insertion.
    auto progress = practised();
    progress.testInsertion();
    return progress;
}

SetupProgress completed()
{
    // A typed insertion followed by confirmInsertion moves the stage to complete with
    // insertionVerified set.
    auto progress = testingInsertion();
    progress.received(delivered(TextInsertionResult::inserted));
    progress.confirmInsertion();
    return progress;
}

TEST(SetupProgressTest, StartsInPracticeWithNothingDetected)
{
    const SetupProgress progress;
    EXPECT_EQ(progress.stage, SetupProgress::Stage::practice);
    EXPECT_FALSE(progress.shortcutDetected);
    EXPECT_FALSE(progress.audioDetected);
    EXPECT_EQ(progress.transcript, std::nullopt);
    EXPECT_FALSE(progress.pasteAttempted);
    EXPECT_FALSE(progress.insertionVerified);
    // An empty progress cannot test insertion since it has neither a shortcut nor a transcript.
    EXPECT_FALSE(progress.canTestInsertion());
}

TEST(SetupProgressTest, DetectionsSetTheirFlags)
{
    SetupProgress progress;
    progress.detectedAudio();
    EXPECT_TRUE(progress.audioDetected);
    EXPECT_FALSE(progress.shortcutDetected);
    progress.detectedShortcut();
    EXPECT_TRUE(progress.shortcutDetected);
}

TEST(SetupProgressTest, PracticeKeepsAPreviewedTranscriptAsItIs)
{
    SetupProgress progress;
    progress.received(previewed(" hello there "));
    EXPECT_TRUE(progress.audioDetected);
    // The transcript keeps its spaces; trimming is not applied here.
    EXPECT_EQ(progress.transcript, " hello there ");
    EXPECT_EQ(progress.stage, SetupProgress::Stage::practice);
    EXPECT_FALSE(progress.canTestInsertion()); // the shortcut was not seen yet
    progress.detectedShortcut();
    EXPECT_TRUE(progress.canTestInsertion());
}

TEST(SetupProgressTest, PracticeIgnoresBlankOrUndeliveredOrUnfinishedDictations)
{
    // A whitespace-only transcript, a missing one, inserted or clipboard results, and a ready
    // snapshot with no result all leave progress equal to a default one, not even setting
    // audioDetected.
    for (const auto& snapshot :
         {previewed("  \n\t "), previewed(std::nullopt), delivered(TextInsertionResult::inserted),
          delivered(TextInsertionResult::copiedToClipboard), finished(DictationPhase::ready, std::nullopt, "hello")}) {
        SetupProgress progress;
        progress.received(snapshot);
        EXPECT_EQ(progress, SetupProgress{});
    }
}

TEST(SetupProgressTest, OnlyReadySnapshotsCountInEveryStage)
{
    // Starting states from the default up to complete; each helper is deterministic, so a second
    // make() call is a fair baseline to compare against.
    const std::array<std::function<SetupProgress()>, 4> stages{[] { return SetupProgress{}; }, practised,
                                                               testingInsertion, completed};
    for (const auto& make : stages) {
        // No snapshot in a non-ready phase changes progress at any stage, whatever its insertion
        // result.
        for (auto phase : {DictationPhase::recording, DictationPhase::inserting, DictationPhase::failed}) {
            for (auto result : {TextInsertionResult::previewed, TextInsertionResult::inserted}) {
                auto progress = make();
                progress.received(finished(phase, result, "new text"));
                EXPECT_EQ(progress, make()) << rawValue(phase);
            }
        }
    }
}

TEST(SetupProgressTest, InsertionTestNeedsShortcutAndTranscriptAndRestartsTheAttempt)
{
    SetupProgress withoutShortcut;
    withoutShortcut.received(previewed("hello"));
    auto unchanged = withoutShortcut;
    // Without a detected shortcut, testInsertion leaves the progress equal to what it was.
    unchanged.testInsertion();
    EXPECT_EQ(unchanged, withoutShortcut);

    auto progress = testingInsertion();
    EXPECT_EQ(progress.stage, SetupProgress::Stage::insertion);
    progress.received(delivered(TextInsertionResult::inserted));
    EXPECT_TRUE(progress.pasteAttempted);
    // Calling testInsertion again keeps the insertion stage but clears pasteAttempted, so an
    // earlier paste does not count.
    progress.testInsertion(); // trying again needs a new insertion
    EXPECT_EQ(progress.stage, SetupProgress::Stage::insertion);
    EXPECT_FALSE(progress.pasteAttempted);
}

TEST(SetupProgressTest, InsertionCountsOnlyTypedText)
{
    auto progress = testingInsertion();
    // Neither clipboard copies nor new previews count during the insertion test; the state stays
    // equal to testingInsertion().
    progress.received(delivered(TextInsertionResult::copiedToClipboard));
    progress.received(previewed("other text"));
    EXPECT_EQ(progress, testingInsertion());
    progress.confirmInsertion(); // nothing was typed yet
    EXPECT_EQ(progress, testingInsertion());

    progress.received(delivered(TextInsertionResult::inserted));
    progress.confirmInsertion();
    EXPECT_EQ(progress.stage, SetupProgress::Stage::complete);
    EXPECT_TRUE(progress.insertionVerified);
    // The practice transcript survives the insertion; the "hello" of the delivered snapshot does
    // not replace it.
    EXPECT_EQ(progress.transcript, " hello there ");
}

TEST(SetupProgressTest, ConfirmingThePracticeSkipsTheInsertionTest)
{
    SetupProgress early;
    early.detectedShortcut();
    // Confirming before any transcript has been received keeps the stage at practice.
    early.confirmPractice();
    EXPECT_EQ(early.stage, SetupProgress::Stage::practice);

    auto progress = practised();
    progress.confirmPractice();
    // After a practised transcript, confirmPractice jumps straight to complete and leaves
    // insertionVerified false.
    EXPECT_EQ(progress.stage, SetupProgress::Stage::complete);
    EXPECT_FALSE(progress.insertionVerified);
    progress.received(previewed("later"));
    // Once complete, a later preview no longer replaces the kept transcript.
    EXPECT_EQ(progress.transcript, " hello there ");
}

} // namespace
