// The dictation controller without Qt: edges from the listener's thread, the session over fakes,
// and an owner thread that the test runs itself.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "DictationFakes.h"
#include "OwnerThreadQueue.h"

namespace lirra::app::testing {
namespace {

// All three conditions are met, which is what makes a press start recording.
const DictationReadiness ready { .microphone = MicrophonePermissionState::authorized,
    .accessibility = true,
    .shortcutAvailable = true };

struct ControllerHarness : SessionFakes {
    // The controller is destroyed before join, so the pool finishes whatever work remains
    // afterwards.
    ~ControllerHarness()
    {
        controller.reset();
        pool.join();
    }

    // readiness is read through a lambda on every check, so a test can change harness.readiness
    // after make() and the next press sees it.
    DictationController& make(bool setupCompleted = true, OnboardingStep step = OnboardingStep::ready)
    {
        controller = std::make_unique<DictationController>(
            DictationController::Services {
                .executor = pool.get_executor(),
                .hotkey = hotkey,
                .indicator = indicator,
                .playSound = [this](RecordingSound sound) { sounds.push_back(sound); },
                .frontmostApplication = [] { return DictationContext { .appName = "Kate", .bundleIdentifier = "org.kde.kate" }; },
                .makeRecorder = [this](std::function<void(float)> onLevel) {
                    // The level callback is kept so the test can push levels as the recorder
                    // would, from outside the owner thread.
                    sendLevel = std::move(onLevel);
                    return recorder;
                },
                .recognizer = recognizer,
                .inserter = inserter,
                .cleaner = nullptr,
                .activityGate = gate,
                .readiness = [this] { return readiness; },
                .post = owner.post(),
            },
            DictationPreferences());
        controller->setObservers({
            .changed = [this] { ++changes; },
            .level = [this](float level) { levels.push_back(level); },
            .finished = [this](const RecentDictation& dictation) { finished.push_back(dictation); },
            .refused = [this] { ++refusals; },
        });
        controller->setSetup(setupCompleted, step);
        // The setup state is given before start, and make() waits on the owner queue until the
        // controller reports ready.
        controller->start(true);
        EXPECT_TRUE(waitForPhase(DictationPhase::ready));
        return *controller;
    }

    bool waitForPhase(DictationPhase phase)
    {
        return owner.waitUntil([this, phase] { return controller->snapshot().phase == phase; });
    }

    OwnerThreadQueue owner;
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakeIndicator> indicator = std::make_shared<FakeIndicator>();
    std::shared_ptr<UpdateActivityGate> gate = UpdateActivityGate::make();
    DictationReadiness readiness = ready;
    std::vector<RecordingSound> sounds;
    std::function<void(float)> sendLevel;
    std::vector<float> levels;
    std::vector<RecentDictation> finished;
    int changes = 0;
    int refusals = 0;
    std::unique_ptr<DictationController> controller;
};

TEST(DictationControllerTest, AHeldShortcutDictatesWithCuesAndTheIndicatorAndIsHandedOnOnce)
{
    ControllerHarness harness;
    harness.make();

    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    EXPECT_TRUE(harness.indicator->shown);
    harness.hotkey->send(ShortcutEvent::released);
    // finished is filled on the owner thread, so the wait runs the owner queue until exactly one
    // dictation has been handed on.
    ASSERT_TRUE(harness.owner.waitUntil([&] { return harness.finished.size() == 1; }));
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));

    EXPECT_EQ(harness.inserter->inserted, std::vector<std::string> { "hello world" });
    EXPECT_EQ(harness.sounds, (std::vector { RecordingSound::blow, RecordingSound::pop }));
    EXPECT_FALSE(harness.indicator->shown);
    EXPECT_EQ(harness.indicator->appearances, 1);
    EXPECT_EQ(harness.finished.front().appName, "Kate");
    EXPECT_FALSE(harness.gate->isBusy()) << "the dictation's lease is finished";
    EXPECT_GT(harness.changes, 0);
}

TEST(DictationControllerTest, APressTheReadinessRefusesRecordsNothing)
{
    struct Case {
        const char* name;
        DictationReadiness readiness;
    };
    const Case cases[] = {
        { "no microphone", { .microphone = MicrophonePermissionState::denied, .accessibility = true, .shortcutAvailable = true } },
        { "no desktop access", { .microphone = MicrophonePermissionState::authorized, .accessibility = false, .shortcutAvailable = true } },
        { "no shortcut", { .microphone = MicrophonePermissionState::authorized, .accessibility = true, .shortcutAvailable = false } },
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        ControllerHarness harness;
        DictationController& controller = harness.make();
        // Readiness is changed after make() because it is checked when the key is pressed, not
        // when the controller starts.
        harness.readiness = refused.readiness;

        controller.handleShortcutEdge(ShortcutEvent::pressed);
        controller.handleShortcutEdge(ShortcutEvent::released);
        // runPending runs the work posted to the owner thread, which is where the refused observer
        // is called.
        harness.owner.runPending();

        EXPECT_EQ(harness.refusals, 1);
        EXPECT_EQ(harness.recorder->startCall.calls(), 0);
        EXPECT_FALSE(controller.practice().shortcutDetected);
    }
}

TEST(DictationControllerTest, EdgesAreIgnoredWhilePausedAndOnlyTestTheKeyDuringTheShortcutStep)
{
    ControllerHarness harness;
    // With setup incomplete and the flow on the shortcut step, edges only update the shortcut
    // check.
    DictationController& controller = harness.make(false, OnboardingStep::shortcut);

    controller.setPaused(true);
    controller.handleShortcutEdge(ShortcutEvent::pressed);
    EXPECT_FALSE(controller.shortcutCheck().isHeld) << "paused";

    controller.setPaused(false);
    controller.handleShortcutEdge(ShortcutEvent::pressed);
    EXPECT_TRUE(controller.shortcutCheck().isHeld);
    controller.handleShortcutEdge(ShortcutEvent::released);
    EXPECT_TRUE(controller.shortcutCheck().canContinue());
    harness.owner.runPending();
    EXPECT_EQ(harness.recorder->startCall.calls(), 0) << "the shortcut test records nothing";
}

TEST(DictationControllerTest, LevelsAreReportedOnlyDuringARecording)
{
    ControllerHarness harness;
    DictationController& controller = harness.make();

    // A level sent outside a recording never reaches the level observer.
    harness.sendLevel(0.3F);
    harness.owner.runPending();
    EXPECT_TRUE(harness.levels.empty()) << "outside a recording a level is dropped";

    harness.recognizer->transcribeCall.hold();
    controller.handleShortcutEdge(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    // This level is reported to the observer but is too low to mark audio as heard; the 0.3 that
    // follows does.
    harness.sendLevel(0.004F);
    ASSERT_TRUE(harness.owner.waitUntil([&] { return harness.levels.size() == 1; }));
    EXPECT_FALSE(controller.practice().audioDetected) << "too quiet to count as heard";
    harness.sendLevel(0.3F);
    ASSERT_TRUE(harness.owner.waitUntil([&] { return controller.audioLevel() == 0.3F; }));
    EXPECT_TRUE(controller.practice().audioDetected);

    controller.handleShortcutEdge(ShortcutEvent::released);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::transcribing));
    // Leaving the recording sets the level to 0 and reports that 0 as the last level.
    EXPECT_EQ(controller.audioLevel(), 0);
    EXPECT_EQ(harness.levels.back(), 0) << "leaving the recording reports silence";
    harness.recognizer->transcribeCall.resume();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));
}

} // namespace
} // namespace lirra::app::testing
