/*
 * Tests the readiness and presentation types that sit between the dictation state and the screen.
 * It checks the title and action of each microphone permission, and the order in which
 * DictationReadiness reports its first blocker. It also checks how AppRoute picks onboarding or a
 * workspace, and how RecordingIndicatorState derives visibility, label and live text from a
 * snapshot's phase.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/AppRoute.h"
#include "core/DictationReadiness.h"
#include "core/MicrophonePermissionState.h"
#include "core/RecordingIndicatorState.h"

using namespace lirra;

namespace {

// Only notDetermined can still be requested; authorized and denied both send the user to settings,
// and restricted offers nothing.
TEST(MicrophonePermissionStateTest, TitlesAndActions)
{
    using Action = MicrophonePermissionState::Action;
    const MicrophonePermissionState notDetermined = MicrophonePermissionState::notDetermined;
    const MicrophonePermissionState authorized = MicrophonePermissionState::authorized;
    const MicrophonePermissionState denied = MicrophonePermissionState::denied;
    const MicrophonePermissionState restricted = MicrophonePermissionState::restricted;
    EXPECT_EQ(notDetermined.title(), "Not requested");
    EXPECT_EQ(notDetermined.action(), Action::request);
    EXPECT_EQ(authorized.title(), "Allowed");
    EXPECT_EQ(authorized.action(), Action::openSettings);
    EXPECT_EQ(denied.title(), "Not allowed");
    EXPECT_EQ(denied.action(), Action::openSettings);
    EXPECT_EQ(restricted.title(), "Not available in this session");
    EXPECT_EQ(restricted.action(), Action::unavailable);
}

// readiness is built from a permission and two flags; a false first flag yields the accessibility
// blocker and a false second flag the shortcut blocker. blocker is std::nullopt when nothing
// blocks.
struct ReadinessCase {
    DictationReadiness readiness;
    std::optional<DictationReadiness::Blocker> blocker;
};

class DictationReadinessTest : public testing::TestWithParam<ReadinessCase> {};

TEST_P(DictationReadinessTest, FirstBlockerDecidesWhetherTheShortcutWorks)
{
    const auto& [readiness, blocker] = GetParam();
    EXPECT_EQ(readiness.blocker(), blocker);
    // canUseShortcut must agree with blocker(): usable exactly when no blocker is reported.
    EXPECT_EQ(readiness.canUseShortcut(), !blocker.has_value());
}

// The rows fix the precedence: restricted wins whatever the flags, so it wins even with both true.
// Denied and notDetermined both report microphone. With the microphone authorized, the
// accessibility flag is checked before the shortcut flag, so (authorized, false, false) reports
// accessibility.
INSTANTIATE_TEST_SUITE_P(
    Permissions, DictationReadinessTest,
    testing::Values(
        ReadinessCase{{MicrophonePermissionState::restricted, true, true}, DictationReadiness::Blocker::microphoneRestricted},
        ReadinessCase{{MicrophonePermissionState::restricted, false, false}, DictationReadiness::Blocker::microphoneRestricted},
        ReadinessCase{{MicrophonePermissionState::denied, true, true}, DictationReadiness::Blocker::microphone},
        ReadinessCase{{MicrophonePermissionState::notDetermined, false, true}, DictationReadiness::Blocker::microphone},
        ReadinessCase{{MicrophonePermissionState::authorized, false, false}, DictationReadiness::Blocker::accessibility},
        ReadinessCase{{MicrophonePermissionState::authorized, true, false}, DictationReadiness::Blocker::shortcut},
        ReadinessCase{{MicrophonePermissionState::authorized, true, true}, std::nullopt}));

// While the first argument is false, readiness is ignored and onboarding is chosen. Once it is
// true, a blocked readiness leads to workspaceNeedsAttention instead of workspace.
TEST(AppRouteTest, OnboardingUntilSetupCompletesThenByReadiness)
{
    const DictationReadiness ready{MicrophonePermissionState::authorized, true, true};
    const DictationReadiness blocked{MicrophonePermissionState::authorized, true, false};
    EXPECT_EQ(AppRoute(false, ready), AppRoute::onboarding);
    EXPECT_EQ(AppRoute(false, blocked), AppRoute::onboarding);
    EXPECT_EQ(AppRoute(true, ready), AppRoute::workspace);
    EXPECT_EQ(AppRoute(true, blocked), AppRoute::workspaceNeedsAttention);
}

// Expected indicator output for one phase; label is empty whenever the indicator is hidden.
struct IndicatorCase {
    DictationPhase phase;
    bool visible;
    const char* label;
};

class RecordingIndicatorStateTest : public testing::TestWithParam<IndicatorCase> {};

TEST_P(RecordingIndicatorStateTest, VisibilityAndLabelFollowThePhase)
{
    DictationSnapshot snapshot;
    snapshot.phase = GetParam().phase;
    // The second argument is true here; the text test below shows it only affects live text, not
    // visibility or label.
    const RecordingIndicatorState state(snapshot, true);
    EXPECT_EQ(state.phase, GetParam().phase);
    EXPECT_EQ(state.isVisible(), GetParam().visible);
    EXPECT_EQ(state.label(), GetParam().label);
}

// Inserting reuses the "Transcribing" label. Failed is hidden just like the idle phases
// unprepared, preparing and ready.
INSTANTIATE_TEST_SUITE_P(Phases, RecordingIndicatorStateTest,
                         testing::Values(IndicatorCase{DictationPhase::unprepared, false, ""},
                                         IndicatorCase{DictationPhase::preparing, false, ""},
                                         IndicatorCase{DictationPhase::ready, false, ""},
                                         IndicatorCase{DictationPhase::starting, true, "Starting"},
                                         IndicatorCase{DictationPhase::recording, true, "Listening"},
                                         IndicatorCase{DictationPhase::transcribing, true, "Transcribing"},
                                         IndicatorCase{DictationPhase::cleaning, true, "Cleaning up"},
                                         IndicatorCase{DictationPhase::inserting, true, "Transcribing"},
                                         IndicatorCase{DictationPhase::failed, false, ""}));

// Live text appears only in the recording phase and only when the second argument is true.
TEST(RecordingIndicatorStateTextTest, ShowsLiveTextOnlyWhileRecordingAndWanted)
{
    DictationSnapshot snapshot;
    snapshot.phase = DictationPhase::recording;
    snapshot.liveTranscript = "hello so far";
    EXPECT_EQ(RecordingIndicatorState(snapshot, true).text, "hello so far");
    EXPECT_EQ(RecordingIndicatorState(snapshot, false).text, "");
    snapshot.phase = DictationPhase::transcribing;
    EXPECT_EQ(RecordingIndicatorState(snapshot, true).text, "");
    // Outside recording the flag leaves no trace: both indicators compare equal.
    EXPECT_EQ(RecordingIndicatorState(snapshot, true), RecordingIndicatorState(snapshot, false));
}

} // namespace
