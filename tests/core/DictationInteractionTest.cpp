/*
 * Checks DictationInteraction::action against a full decision table built by table(), then
 * spot-checks named rows and the raw names, error text and initial snapshot of the dictation state
 * types. table() encodes the rule the session relies on. A press starts from ready or failed in
 * either mode. During starting or recording, a press stops in toggle mode and a release stops in
 * hold mode. Every other combination expects no action.
 */
#include <gtest/gtest.h>

#include "core/DictationState.h"

using namespace lirra;

// One row of the table: the three inputs and the expected action, where std::nullopt means the
// event is ignored.
struct InteractionCase {
    ShortcutEvent event;
    RecordingMode mode;
    DictationPhase phase;
    std::optional<DictationAction> action;
};

class DictationInteractionTest : public testing::TestWithParam<InteractionCase> {};

TEST_P(DictationInteractionTest, AnswersTheDecisionTable)
{
    const auto& row = GetParam();
    // The streamed text names the row's event, mode and phase in a failure message.
    EXPECT_EQ(DictationInteraction::action(row.event, row.mode, row.phase), row.action)
        << toString(row.event) << " " << rawValue(row.mode) << " " << rawValue(row.phase);
}

namespace {

using enum DictationPhase;
constexpr auto pressed = ShortcutEvent::pressed;
constexpr auto released = ShortcutEvent::released;
constexpr auto hold = RecordingMode::hold;
constexpr auto toggle = RecordingMode::toggle;
constexpr auto start = DictationAction::start;
constexpr auto stop = DictationAction::stop;

// Yields 2 modes × 9 phases × 2 edges = 36 rows. Each phase/mode pair adds its press row and then
// its release row.
std::vector<InteractionCase> table()
{
    std::vector<InteractionCase> rows;
    const DictationPhase all[] = {unprepared, preparing, ready, starting, recording, transcribing, cleaning, inserting, failed};
    for (auto mode : {hold, toggle}) {
        for (auto phase : all) {
            std::optional<DictationAction> onPress;
            std::optional<DictationAction> onRelease;
            // Applies in both modes: pressed, hold, failed gives start.
            if (phase == ready || phase == failed)
                onPress = start;
            // Starting counts like recording, so a toggle press while the microphone is still
            // starting already answers stop.
            if ((phase == starting || phase == recording) && mode == toggle)
                onPress = stop;
            if ((phase == starting || phase == recording) && mode == hold)
                onRelease = stop;
            rows.push_back({pressed, mode, phase, onPress});
            rows.push_back({released, mode, phase, onRelease});
        }
    }
    return rows;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(AllEdgesModesAndPhases, DictationInteractionTest, testing::ValuesIn(table()));

// Written out by hand rather than taken from table(), so a mistake shared by table() and the code
// under test still fails here.
TEST(DictationInteractionSpotTest, NamedRowsOfTheTable)
{
    EXPECT_EQ(DictationInteraction::action(pressed, hold, starting), std::nullopt);
    EXPECT_EQ(DictationInteraction::action(released, toggle, recording), std::nullopt);
    EXPECT_EQ(DictationInteraction::action(pressed, toggle, starting), stop);
    EXPECT_EQ(DictationInteraction::action(released, hold, starting), stop);
    EXPECT_EQ(DictationInteraction::action(pressed, hold, failed), start);
    EXPECT_EQ(DictationInteraction::action(pressed, hold, transcribing), std::nullopt);
}

TEST(DictationStateTest, PhaseRawValuesAndErrorDescriptions)
{
    EXPECT_EQ(rawValue(unprepared), "unprepared");
    EXPECT_EQ(rawValue(transcribing), "transcribing");
    EXPECT_EQ(rawValue(failed), "failed");
    EXPECT_EQ(DictationError(DictationError::Reason::notReady).description(), "Lirra is not ready to record yet.");
    EXPECT_EQ(DictationError(DictationError::Reason::noAudio).description(), "No microphone audio was captured.");
    EXPECT_EQ(DictationError(DictationError::Reason::noSpeech).description(), "No speech could be recognized.");
    const auto initial = DictationSnapshot::initial();
    EXPECT_EQ(initial.phase, unprepared);
    EXPECT_TRUE(initial.liveTranscript.empty());
    // Every optional field of the initial snapshot must be empty, not just the transcripts.
    EXPECT_FALSE(initial.lastTranscript || initial.originalTranscript || initial.modelPreparation ||
                 initial.insertionResult || initial.errorMessage);
}
