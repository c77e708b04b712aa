/*
 * Drives an AppModel that AppHarness builds over scripted fakes and checks what reaches the fakes,
 * the stores on disk and the model's own properties. A test freezes the dictation in one phase by
 * holding a fake call (transcribe, insert, prepare), acts on the model, then releases the call and
 * polls with waitUntil, because the model finishes its work asynchronously. Most tests start from
 * makeReady, which marks setup complete and waits for the ready phase. The onboarding tests call
 * make and start instead, then move forward with walkOnboardingTo. Each harness has its own
 * temporary folder, so a fresh store shows exactly what this model saved.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "AppFakes.h"
#include "updates/FakeUpdaterController.h"

namespace lirra::app::testing {
namespace {

// The harness's default update information is an empty object, so the updates part reports that it
// is not configured and gives this fixed message.
TEST(AppModelTest, BuildReportsUpdatesNotConfigured)
{
    AppHarness harness;
    AppModel& app = harness.make();
    EXPECT_FALSE(app.updates()->isConfigured());
    EXPECT_EQ(app.updates()->message(), "Updates aren't configured in this development build.");
}

// An install handed over through updaterShouldPostponeRelaunch must wait while a dictation is in
// flight. It runs exactly once after the text is inserted, and from then on the activity gate
// refuses new work.
TEST(AppModelTest, UpdateInstallWaitsUntilTheDictationIsDelivered)
{
    AppHarness harness;
    // Set only inside makeController, so it is null until makeReady builds the model. The
    // unique_ptr goes to the model, which owns the fake controller, and this stays a borrowed
    // pointer.
    updates::testing::FakeUpdaterController* framework = nullptr;
    // With a version, a feed and a key present, the updates part counts as configured, as the
    // assertion after makeReady checks.
    harness.updateInformation = {
        { "version", "0.1.0" },
        { "feedURL", "https://updates.example.org/appcast.xml" },
        { "publicEDKey", "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=" },
    };
    // Captures the pointer by reference so the test can reach the controller's delegate once the
    // model has made it.
    harness.updateEnvironment.makeController = [&framework](updates::UpdaterDelegate& delegate,
                                                            updates::UserDriverDelegate& userDriver) {
        auto made = std::make_unique<updates::testing::FakeUpdaterController>(delegate, userDriver);
        framework = made.get();
        return made;
    };
    AppModel& app = harness.makeReady();
    ASSERT_TRUE(app.updates()->isConfigured());

    // Holding the transcription keeps the dictation in the transcribing phase for as long as the
    // test needs.
    harness.recognizer->transcribeCall.hold();
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    int installs = 0;
    // True means the install is postponed because a recording is running. The callback counts how
    // many times the install actually goes ahead.
    EXPECT_TRUE(framework->delegate.updaterShouldPostponeRelaunch([&installs] { ++installs; }));
    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::transcribing));
    // Several polls of the gate pass while the recording is still being transcribed.
    QElapsedTimer polling;
    polling.start();
    // Here waitUntil acts as a sleep: its predicate turns true only after 600 ms, and the result
    // is ignored. This lets the gate be polled several times while the dictation is still busy.
    waitUntil([&] { return polling.elapsed() > 600; });
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(app.updates()->waitingToInstall());

    // Releasing the transcription lets the dictation insert its text and end its lease. The
    // postponed install can run only after that.
    harness.recognizer->transcribeCall.release();
    ASSERT_TRUE(waitUntil([&] { return installs == 1; }));
    EXPECT_EQ(harness.inserter->inserted, std::vector<std::string> { "hello world" }) << "delivered before the install";
    // Once the install has started, beginWork hands out no lease (it returns null), so the
    // shortcut cannot begin another dictation.
    EXPECT_TRUE(app.activityGate()->isInstalling());
    EXPECT_EQ(app.activityGate()->beginWork(), nullptr);
}


// Covers the whole hold-to-talk path, from the press to insertion, sounds, the indicator and the
// persisted activity.
TEST(AppModelTest, HeldShortcutDictatesIntoTheFocusedAppAndCountsItOnce)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();

    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    EXPECT_TRUE(harness.indicator->shown);
    harness.hotkey->send(ShortcutEvent::released);
    // Checks for a transcript as well as the phase, because the phase is already ready before the
    // press has done anything.
    ASSERT_TRUE(waitUntil([&] { return app.snapshot().phase == DictationPhase::ready && app.snapshot().lastTranscript; }));

    EXPECT_EQ(harness.inserter->inserted, std::vector<std::string>{ "hello world" });
    // One sound when the recording starts and another when it stops, in that order.
    EXPECT_EQ(harness.sounds, (std::vector { RecordingSound::blow, RecordingSound::pop }));
    EXPECT_FALSE(harness.indicator->shown);
    // The indicator appeared once for the whole recording, not once per level or phase change.
    EXPECT_EQ(harness.indicator->appearances, 1);
    ASSERT_TRUE(waitUntil([&] { return app.activity()->data().totalDictations == 1; }));
    // The fake recognizer's "hello world" counts as two words.
    EXPECT_EQ(app.activity()->data().totalWords, 2);
    ASSERT_EQ(app.activity()->data().recent.size(), 1U);
    // The app name comes from the harness's frontmostApplication, which always reports Kate.
    EXPECT_EQ(app.activity()->data().recent.front().appName, "Kate");
    // A fresh store reads the file again, so this proves the totals were written and are not only
    // held in memory.
    EXPECT_EQ(harness.activityStore().load().totalDictations, 1) << "the totals are on disk";
    EXPECT_FALSE(app.activityGate()->isBusy()) << "every lease is finished";
}

// In toggle mode a press and its release start the recording, and the next press alone stops it.
// No second release is needed before the text is inserted.
TEST(AppModelTest, ToggleModeStartsOnOnePressAndStopsOnTheNext)
{
    AppHarness harness;
    DictationPreferences preferences;
    preferences.recordingMode = RecordingMode::toggle;
    harness.preferencesStore().save(preferences);
    AppModel& app = harness.makeReady();
    // The instruction reflects both the mode and the default Right Ctrl shortcut.
    EXPECT_EQ(app.shortcutInstruction(), "Press Right Ctrl to start or stop");

    harness.hotkey->send(ShortcutEvent::pressed);
    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(waitUntil([&] { return harness.inserter->inserted.size() == 1; }));
}

TEST(AppModelTest, PressWithoutAccessibilityOpensTheMainWindowAndRecordsNothing)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    // Revoking trust on the fake alone changes nothing. The model goes by its cached readiness
    // until a refresh has been applied.
    harness.permissions->trusted = false;
    ASSERT_TRUE(harness.refreshPermissions());
    app.setSettingsPresented(true);

    harness.hotkey->onEvent(ShortcutEvent::pressed);
    // Lets the work the press posted to the event loop run before anything is checked.
    QCoreApplication::processEvents();

    EXPECT_EQ(harness.mainWindowOpened, 1);
    EXPECT_FALSE(app.settingsPresented());
    EXPECT_EQ(harness.recorder->startCall.calls(), 0);
    EXPECT_EQ(app.route(), AppRoute::workspaceNeedsAttention);
    EXPECT_EQ(app.recoveryDescription(), "Accessibility access is needed to type into other apps.");
    // Recovery chooses the settings page that matches the missing grant and presents the settings
    // again.
    app.openRecoverySettings();
    EXPECT_EQ(app.settingsPage(), AppModel::SettingsPage::Privacy) << "where keyboard access is allowed";
    EXPECT_TRUE(app.settingsPresented());
}

TEST(AppModelTest, AKeyPressReadsTheCachedReadinessAndProbesNothing)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    // Makes a baseline, because makeReady has already probed the permissions during start-up.
    const int probes = harness.permissions->probes;

    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(waitUntil([&] { return harness.inserter->inserted.size() == 1; }));
    EXPECT_EQ(harness.permissions->probes, probes) << "the press read the cache";

    // What the background refresh learns, the next press goes by.
    harness.permissions->microphoneState = MicrophonePermissionState::denied;
    ASSERT_TRUE(harness.refreshPermissions());
    EXPECT_GT(harness.permissions->probes, probes);
    EXPECT_EQ(app.route(), AppRoute::workspaceNeedsAttention);
    harness.hotkey->send(ShortcutEvent::pressed);
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.mainWindowOpened, 1);
    // The second press found microphone access denied in the cache, so it opened the main window
    // and did not start the recorder.
    EXPECT_EQ(harness.recorder->startCall.calls(), 1) << "only the first press recorded";
}

TEST(AppModelTest, OnboardingStepsDecideWhatAShortcutEdgeDoes)
{
    AppHarness harness;
    // A saved step lets start resume onboarding at the microphone step, where a shortcut press is
    // ignored.
    harness.preferencesStore().saveOnboardingStep(OnboardingStep::microphone);
    AppModel& app = harness.make();
    app.start();

    app.dictation().handleShortcutEdge(ShortcutEvent::pressed);
    EXPECT_FALSE(app.shortcutCheck().isHeld) << "the microphone step ignores the shortcut";

    // Every step before the shortcut step is passed with onboardingContinue.
    harness.walkOnboardingTo(OnboardingStep::shortcut);
    app.setSettingsPresented(true);
    app.dictation().handleShortcutEdge(ShortcutEvent::pressed);
    EXPECT_FALSE(app.shortcutCheck().isHeld) << "not while the settings are showing";

    app.setSettingsPresented(false);
    app.dictation().handleShortcutEdge(ShortcutEvent::pressed);
    EXPECT_TRUE(app.shortcutCheck().isHeld);
    // While the key is held the shortcut check counts as busy. Releasing it lets the step
    // continue, and the recorder is never started.
    EXPECT_TRUE(app.onboardingBusy()) << "no going back while the key is held";
    app.dictation().handleShortcutEdge(ShortcutEvent::released);
    EXPECT_TRUE(app.shortcutCheck().canContinue());
    EXPECT_EQ(harness.recorder->startCall.calls(), 0) << "the shortcut test records nothing";
}

TEST(AppModelTest, PracticeDictationIsPreviewedAndNeverCounted)
{
    AppHarness harness;
    AppModel& app = harness.make();
    app.start();
    // The walk stops on the practice step without recording, so the test runs the practice
    // dictation itself.
    harness.walkOnboardingTo(OnboardingStep::practice);

    app.dictation().handleShortcutEdge(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    app.dictation().handleShortcutEdge(ShortcutEvent::released);
    ASSERT_TRUE(waitUntil([&] { return app.practice().transcript.has_value(); }));

    EXPECT_TRUE(harness.inserter->inserted.empty()) << "practice text is only shown";
    // Practice reports its result as a preview. Nothing is inserted and no dictation is added to
    // the totals.
    EXPECT_EQ(app.snapshot().insertionResult, TextInsertionResult::previewed);
    EXPECT_EQ(app.activity()->data().totalDictations, 0);
    EXPECT_TRUE(app.practice().shortcutDetected);
}

TEST(AppModelTest, LevelsCountOnlyDuringARecording)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();

    // The level callback was captured by makeRecorder during makeReady. A level that arrives
    // outside a recording leaves audioLevel at zero.
    harness.levels(0.3F);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.audioLevel(), 0) << "outside a recording a level is dropped";

    harness.recognizer->transcribeCall.hold();
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    // 0.004 is published as the level but counts as silence, while 0.3 sets audioDetected. So the
    // threshold for heard audio lies between these two values.
    harness.levels(0.004F);
    ASSERT_TRUE(waitUntil([&] { return app.audioLevel() == 0.004F; }));
    EXPECT_FALSE(app.practice().audioDetected) << "too quiet to count as heard";
    harness.levels(0.3F);
    ASSERT_TRUE(waitUntil([&] { return app.audioLevel() == 0.3F; }));
    EXPECT_TRUE(app.practice().audioDetected);

    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::transcribing));
    // Leaving the recording phase sets the level back to zero, even though the last level reported
    // was 0.3.
    EXPECT_EQ(app.audioLevel(), 0) << "leaving the recording resets the level";
    harness.recognizer->transcribeCall.resume();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));
}

TEST(AppModelTest, EachPropertySignalsItsOwnChangeAndALevelOnlyTheLevel)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    harness.recognizer->transcribeCall.hold();
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    // Connected only after the recording has started, so the signals sent during start-up and the
    // press are not counted.
    int phases = 0, titles = 0, levels = 0, others = 0;
    QObject::connect(&app, &AppModel::phaseChanged, [&phases] { ++phases; });
    QObject::connect(&app, &AppModel::statusTitleChanged, [&titles] { ++titles; });
    QObject::connect(&app, &AppModel::audioLevelChanged, [&levels] { ++levels; });
    QObject::connect(&app, &AppModel::changed, [&others] { ++others; });

    // Two levels give two audioLevelChanged signals. Neither one sends phaseChanged or
    // statusTitleChanged.
    harness.levels(0.3F);
    ASSERT_TRUE(waitUntil([&] { return levels == 1; }));
    harness.levels(0.2F);
    ASSERT_TRUE(waitUntil([&] { return levels == 2; }));
    EXPECT_EQ(phases, 0);
    EXPECT_EQ(titles, 0);

    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::transcribing));
    // Releasing the key sends one phase change and one title change. The general changed signal
    // fires at least once.
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(titles, 1) << "\"Listening\" became \"Transcribing\"";
    EXPECT_GE(others, 1);
    harness.recognizer->transcribeCall.resume();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));
}

TEST(AppModelTest, StatusTitleFollowsPhaseAndSetup)
{
    AppHarness harness;
    // The held prepare call reports the scripted progress and then waits, so the model stays in
    // the preparing phase at 42.6 percent.
    harness.recognizer->prepareCall.hold();
    harness.recognizer->progressBeforeAnswer = { ModelPreparationProgress::downloading(0.426) };
    harness.permissions->microphoneState = MicrophonePermissionState::denied;
    harness.preferencesStore().completeSetup();
    AppModel& app = harness.make();
    // Before start, with setup marked complete, the title asks for the voice model.
    EXPECT_EQ(app.statusTitle(), "Voice model needed");
    app.start();
    ASSERT_TRUE(harness.waitForPreparation(ModelPreparationProgress::downloading(0.426)));
    EXPECT_EQ(app.snapshot().phase, DictationPhase::preparing);
    EXPECT_EQ(app.statusTitle(), "Downloading");
    // 0.426 is shown as 42%, so the percentage is cut off, not rounded to 43.
    EXPECT_EQ(app.modelPreparationText(), "Downloading 42%");
    harness.recognizer->prepareCall.resume();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));
    // Once the model is ready, the denied microphone is what the title and the recovery text
    // report.
    EXPECT_EQ(app.statusTitle(), "Needs attention") << "set up, but the microphone is not allowed";
    EXPECT_EQ(app.recoveryDescription(), "Microphone access is needed to record your voice.");
}

TEST(AppModelTest, AnImportAfterTheDownloadIsAPhaseOfItsOwn)
{
    AppHarness harness;
    harness.recognizer->prepareCall.hold();
    // The progress updates arrive in order, so preparation settles on importing at 0.25. The label
    // and text name the import, not the finished download.
    harness.recognizer->progressBeforeAnswer = { ModelPreparationProgress::downloading(1.0),
        ModelPreparationProgress::importing(0.25) };
    harness.preferencesStore().completeSetup();
    AppModel& app = harness.make();
    app.start();
    ASSERT_TRUE(harness.waitForPreparation(ModelPreparationProgress::importing(0.25)));
    EXPECT_EQ(app.snapshot().phase, DictationPhase::preparing);
    EXPECT_EQ(app.statusTitle(), "Importing model");
    EXPECT_EQ(app.modelPreparationLabel(), "Importing model");
    EXPECT_EQ(app.modelPreparationText(), "Importing model 25%");
    harness.recognizer->prepareCall.resume();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));
}

TEST(AppModelTest, StatusTitleDuringSetupSaysWhetherTheShortcutCanBeTried)
{
    AppHarness harness;
    harness.permissions->microphoneState = MicrophonePermissionState::denied;
    AppModel& app = harness.make();
    app.start();
    // Setup is not complete, so the ready phase alone shows Setup needed. After a refresh reports
    // the microphone allowed, the title invites a try of the shortcut.
    app.prepareModel(false);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));
    EXPECT_EQ(app.statusTitle(), "Setup needed");

    harness.permissions->microphoneState = MicrophonePermissionState::authorized;
    // Unlike the harness's refreshPermissions, this refresh has already been applied when it
    // returns.
    app.permissions()->refresh();
    EXPECT_EQ(app.statusTitle(), "Try your shortcut");
}

TEST(AppModelTest, ChangingTheShortcutRestartsTheListenerOnlyWhenAllowed)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    // makeReady started the listener once with the default shortcut.
    ASSERT_EQ(harness.hotkey->started.size(), 1U);

    // Key code 0 with no modifiers is a plain typing key, so the shortcut is rejected and stays
    // Right Control.
    DictationShortcut letterA { .keyCode = 0, .modifiers = {}, .keyLabel = "A", .modifierOnly = false };
    app.setShortcut(letterA);
    EXPECT_EQ(app.preferences().shortcut, DictationShortcut::rightControl()) << "a typing key is not a shortcut";

    harness.recognizer->transcribeCall.hold();
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    app.setShortcut(DictationShortcut::rightShift());
    // A change asked for during a recording is dropped, not queued. The shortcut stays as it was
    // after the dictation ends.
    EXPECT_EQ(app.preferences().shortcut, DictationShortcut::rightControl()) << "not during a recording";
    harness.hotkey->send(ShortcutEvent::released);
    harness.recognizer->transcribeCall.resume();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::ready));

    app.setShortcut(DictationShortcut::rightShift());
    EXPECT_EQ(harness.preferencesStore().load().shortcut, DictationShortcut::rightShift());
    // An accepted change is saved and starts the listener a second time with the new shortcut.
    ASSERT_EQ(harness.hotkey->started.size(), 2U);
    EXPECT_EQ(harness.hotkey->started.back(), DictationShortcut::rightShift());
    EXPECT_TRUE(app.hotkeyAvailable());
}

TEST(AppModelTest, SelectingAModelSwapsTheRecognizerOrChangesNothing)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();

    // Unified is already the selected model, so nothing changes and no preparation begins.
    app.selectModel(SpeechModel::unified, true);
    EXPECT_FALSE(app.changingModel()) << "already selected";

    app.selectModel(SpeechModel::parakeetV3, false);
    // The changing flag is set before the call returns. It clears once the recognizer for the new
    // model is ready.
    EXPECT_TRUE(app.changingModel());
    ASSERT_TRUE(waitUntil([&] { return !app.changingModel(); }));
    EXPECT_EQ(app.preferences().speechModel, SpeechModel::parakeetV3);
    EXPECT_EQ(harness.preferencesStore().load().speechModel, SpeechModel::parakeetV3);
    EXPECT_EQ(harness.recognizerModels.back(), SpeechModel::parakeetV3);
}

TEST(AppModelTest, DictationFinishedDuringAnUpdateInstallationIsNotCounted)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    // Holding the insertion leaves the dictation in the inserting phase with its lease still open.
    harness.inserter->insertCall.hold();
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::inserting));

    // The dictation's own lease ends with the insertion; the installation waits for it.
    harness.inserter->insertCall.resume();
    // The reservation succeeds only after the dictation's lease has ended. Polling covers the time
    // between resuming the insertion and that lease being released.
    ASSERT_TRUE(waitUntil([&] { return app.activityGate()->reserveInstallation(); }));
    harness.hotkey->send(ShortcutEvent::pressed);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.activity()->data().totalDictations, 1) << "the first one counted; none started while installing";
    // Releases the installation reservation the test took.
    app.activityGate()->cancelInstallation();
}

TEST(AppModelTest, FinishingOnboardingLeadsToTheWorkspaceOnlyWhenEverythingIsReady)
{
    AppHarness harness;
    AppModel& app = harness.make();
    app.start();
    harness.walkOnboardingTo(OnboardingStep::ready);
    // Reaching the ready step does not leave onboarding. Only onboardingFinish does that, and only
    // when every permission is in place.
    EXPECT_EQ(app.route(), AppRoute::onboarding);

    harness.permissions->microphoneState = MicrophonePermissionState::denied;
    app.permissions()->refresh();
    app.onboardingFinish();
    EXPECT_FALSE(app.setupCompleted()) << "the ready step needs the microphone too";

    harness.permissions->microphoneState = MicrophonePermissionState::authorized;
    app.permissions()->refresh();
    app.onboardingFinish();
    EXPECT_TRUE(app.setupCompleted());
    EXPECT_TRUE(harness.preferencesStore().setupCompleted());
    EXPECT_EQ(app.route(), AppRoute::workspace);

    harness.permissions->trusted = false;
    app.permissions()->refresh();
    EXPECT_EQ(app.route(), AppRoute::workspaceNeedsAttention);
    // After setup, losing accessibility sends the route back to needing attention and stops the
    // shortcut listener.
    EXPECT_FALSE(app.hotkeyAvailable()) << "without access the listener stops";
}

TEST(AppModelSettingsTest, TurningHistoryOffClearsWhatWasKeptButNotTheTotals)
{
    AppHarness harness;
    AppModel& app = harness.makeReady();
    harness.hotkey->send(ShortcutEvent::pressed);
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::recording));
    harness.hotkey->send(ShortcutEvent::released);
    ASSERT_TRUE(waitUntil([&] { return app.activity()->data().totalDictations == 1; }));
    EXPECT_TRUE(app.canClearHistory());

    // Turning history off clears the last transcript and the saved recent list. The dictation
    // totals stay on disk.
    app.setHistoryEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return !app.snapshot().lastTranscript; }));
    EXPECT_TRUE(harness.activityStore().load().recent.empty());
    EXPECT_EQ(harness.activityStore().load().totalDictations, 1);
    EXPECT_FALSE(harness.preferencesStore().load().historyEnabled);
    EXPECT_FALSE(app.canClearHistory()) << "nothing left to clear";

    EXPECT_TRUE(app.canResetTotals());
    // Resetting the totals sets them to zero on disk, and after that there is nothing left to
    // reset.
    app.resetTotals();
    EXPECT_EQ(harness.activityStore().load().totalDictations, 0);
    EXPECT_FALSE(app.canResetTotals());
}

TEST(AppModelSettingsTest, OnboardingFooterFollowsTheModelStepRules)
{
    AppHarness harness;
    harness.recognizer->prepareCall.hold();
    AppModel& app = harness.make();
    app.start();
    harness.walkOnboardingTo(OnboardingStep::model);
    // The harness's modelFilesCached always reports the files as present, so the primary button
    // offers to use the model, not to download it.
    EXPECT_EQ(app.onboardingPrimaryTitle(), "Use model") << "the files are on disk already";
    EXPECT_TRUE(app.onboardingPrimaryEnabled());

    app.onboardingPrimary();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::preparing));
    EXPECT_EQ(app.onboardingPrimaryTitle(), "Setting up model");
    EXPECT_FALSE(app.onboardingPrimaryEnabled());
    harness.recognizer->prepareCall.resume();
    // A preparation that finishes moves onboarding to the shortcut step without a further press.
    ASSERT_TRUE(waitUntil([&] { return app.onboardingStep() == OnboardingStep::shortcut; }))
        << "a model that became ready moves the step on";
}

TEST(AppModelSettingsTest, FailedModelPreparationOffersARetryAndStaysOnTheStep)
{
    AppHarness harness;
    // The first preparation fails with this message. It becomes the model's error message and
    // leaves onboarding on the model step with a Retry button.
    harness.recognizer->prepareCall.fail("The model could not be downloaded.");
    AppModel& app = harness.make();
    app.start();
    harness.walkOnboardingTo(OnboardingStep::model);

    app.onboardingPrimary();
    ASSERT_TRUE(harness.waitForPhase(DictationPhase::failed));
    ASSERT_TRUE(waitUntil([&] { return !app.changingModel(); }));
    EXPECT_EQ(app.onboardingStep(), OnboardingStep::model);
    EXPECT_EQ(app.onboardingPrimaryTitle(), "Retry");
    EXPECT_TRUE(app.onboardingPrimaryEnabled());
    EXPECT_EQ(app.errorMessage(), "The model could not be downloaded.");

    // The second primary press prepares the model again and succeeds this time, so onboarding
    // moves on.
    app.onboardingPrimary();
    ASSERT_TRUE(waitUntil([&] { return app.onboardingStep() == OnboardingStep::shortcut; }));
}

} // namespace
} // namespace lirra::app::testing
