/*
 * Drives DictationSession through the fake recorder, recognizer, inserter and cleaner of
 * SessionHarness. Each test asserts on the published snapshots, the counted dictations and whether
 * the update gate is busy. A fake's call can be answered, failed or held and later released or
 * resumed. Holding a call freezes the session in one phase, so a test can send shortcut events,
 * preparation, recovery or a recognizer exchange into it at that point. The groups cover
 * preparation, exchanging the recognizer, whole dictations in hold and toggle modes, cleanup,
 * observers, failing collaborators, and the lease guards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SessionHarness.h"

using namespace lirra;
using namespace lirra::testing;
using enum DictationPhase;
using ::testing::ElementsAre;

// MARK: - Preparation

class DictationSessionPrepareTest : public SessionHarness {};

TEST_F(DictationSessionPrepareTest, PublishesCheckingThenProgressThenReady)
{
    // Holding prepareCall keeps the session in preparing, so the in-between snapshot and the busy
    // gate can be inspected.
    recognizer->prepareCall.hold();
    run(session->prepare());
    ASSERT_EQ(phase(), preparing);
    EXPECT_EQ(snapshots.back().modelPreparation, ModelPreparationProgress::checkingFiles());
    EXPECT_TRUE(gate->isBusy()) << "a preparation holds a lease";

    // Progress reported during preparation only changes modelPreparation; the phase sequence
    // checked below still holds just preparing and ready.
    recognizer->lastProgress(ModelPreparationProgress::downloading(0.5));
    settle();
    EXPECT_EQ(snapshots.back().modelPreparation, ModelPreparationProgress::downloading(0.5));

    recognizer->prepareCall.release();
    settle();
    EXPECT_EQ(phase(), ready);
    EXPECT_EQ(snapshots.back().modelPreparation, std::nullopt);
    EXPECT_FALSE(gate->isBusy());
    EXPECT_THAT(phases(), ElementsAre(preparing, ready));
}

TEST_F(DictationSessionPrepareTest, ProgressQueuedBeforeReturnIsAppliedBeforeReady)
{
    // Progress delivered from another thread while prepare runs must be published in order before
    // the ready snapshot. That is why the last three snapshots are downloading, loading, ready.
    recognizer->progressFromAnotherThread =
        std::vector{ModelPreparationProgress::downloading(1.0), ModelPreparationProgress::loading()};
    run(session->prepare());
    ASSERT_GE(snapshots.size(), 4u);
    EXPECT_EQ(snapshots[snapshots.size() - 3].modelPreparation, ModelPreparationProgress::downloading(1.0));
    EXPECT_EQ(snapshots[snapshots.size() - 2].modelPreparation, ModelPreparationProgress::loading());
    EXPECT_EQ(snapshots.back().phase, ready);
}

TEST_F(DictationSessionPrepareTest, ProgressAfterPreparationIsDropped)
{
    // Once ready, a late progress report adds no snapshot at all.
    run(session->prepare());
    const auto count = snapshots.size();
    recognizer->lastProgress(ModelPreparationProgress::downloading(0.2));
    settle();
    EXPECT_EQ(snapshots.size(), count);
    EXPECT_EQ(current().modelPreparation, std::nullopt);
}

TEST_F(DictationSessionPrepareTest, LateProgressOfAFailedPreparationDoesNotReachARetry)
{
    recognizer->prepareCall.fail("Network down");
    run(session->prepare());
    // stale keeps the progress callback of the failed attempt. Calling it during the retry must
    // leave the retry's own checkingFiles progress unchanged.
    auto stale = recognizer->lastProgress;
    recognizer->prepareCall.hold();
    run(session->recover());
    ASSERT_EQ(phase(), preparing);
    stale(ModelPreparationProgress::downloading(0.9));
    settle();
    EXPECT_EQ(current().modelPreparation, ModelPreparationProgress::checkingFiles());
    recognizer->prepareCall.release();
    settle();
}

TEST_F(DictationSessionPrepareTest, FailureKeepsLastTranscriptAndDropsProgress)
{
    prepareReady();
    dictate("first dictation");
    ASSERT_EQ(current().lastTranscript, "first dictation");

    auto broken = std::make_shared<FakeRecognizer>(io.get_executor());
    broken->prepareCall.fail("The model could not be loaded.");
    // Passing true prepares the new recognizer at once, so its load failure shows up immediately
    // as failed. The earlier transcript survives and the progress is cleared.
    EXPECT_TRUE(result(session->useRecognizer(broken, true)));
    const auto failed = current();
    EXPECT_EQ(failed.phase, DictationPhase::failed);
    EXPECT_EQ(failed.errorMessage, "The model could not be loaded.");
    EXPECT_EQ(failed.lastTranscript, "first dictation");
    EXPECT_EQ(failed.modelPreparation, std::nullopt);
    EXPECT_FALSE(gate->isBusy());
}

TEST_F(DictationSessionPrepareTest, SecondPrepareWhileOneRunsIsIgnored)
{
    recognizer->prepareCall.hold();
    run(session->prepare());
    // The second prepare neither calls the recognizer again nor keeps a lease once the first
    // finishes.
    run(session->prepare());
    EXPECT_EQ(recognizer->prepareCall.calls(), 1);
    recognizer->prepareCall.release();
    settle();
    EXPECT_EQ(phase(), ready);
    EXPECT_FALSE(gate->isBusy()) << "the refused preparation gave its lease back";
}

TEST_F(DictationSessionPrepareTest, PreparedModelReturnsToReadyWithoutAskingTheRecognizer)
{
    prepareReady();
    // The microphone fails, not the model. The next prepare only returns to ready, and the
    // recognizer's prepare count stays at 1.
    recorder->startCall.fail("Microphone unavailable");
    press();
    ASSERT_EQ(phase(), failed);
    run(session->prepare());
    EXPECT_EQ(phase(), ready);
    EXPECT_EQ(recognizer->prepareCall.calls(), 1);
}

TEST_F(DictationSessionPrepareTest, RecoverPreparesOnlyWhenFailed)
{
    // recover is a no-op outside failed. After a failed prepare it prepares again, so the count
    // reaches 2: the failed call plus the retry.
    run(session->recover());
    EXPECT_EQ(recognizer->prepareCall.calls(), 0);
    EXPECT_EQ(phase(), unprepared);
    recognizer->prepareCall.fail("Offline");
    run(session->prepare());
    ASSERT_EQ(phase(), failed);
    run(session->recover());
    EXPECT_EQ(recognizer->prepareCall.calls(), 2);
    EXPECT_EQ(phase(), ready);
}

TEST_F(DictationSessionPrepareTest, NothingStartsWhileAnInstallationIsReserved)
{
    // A reserved installation blocks both preparation and recording. snapshots staying empty shows
    // that the refused press published nothing.
    ASSERT_TRUE(gate->reserveInstallation());
    run(session->prepare());
    EXPECT_EQ(phase(), unprepared);
    EXPECT_EQ(recognizer->prepareCall.calls(), 0);
    gate->cancelInstallation();
    prepareReady();

    ASSERT_TRUE(gate->reserveInstallation());
    press();
    EXPECT_EQ(phase(), ready);
    EXPECT_EQ(recorder->startCall.calls(), 0);
    EXPECT_TRUE(snapshots.empty());
}

TEST_F(DictationSessionPrepareTest, PrepareDuringADictationIsIgnored)
{
    prepareReady();
    recorder->startCall.hold();
    press();
    run(session->prepare());
    // The held start keeps the session in starting; the extra prepare must not reach the
    // recognizer. The start is released afterwards so the dictation can finish.
    EXPECT_EQ(phase(), starting);
    EXPECT_EQ(recognizer->prepareCall.calls(), 1);
    recorder->startCall.release();
    settle();
}

// MARK: - Exchanging the recognizer

class DictationSessionRecognizerTest : public SessionHarness {};

TEST_F(DictationSessionRecognizerTest, ExchangeWhenIdleMakesTheSessionUnprepared)
{
    prepareReady();
    auto other = std::make_shared<FakeRecognizer>(io.get_executor());
    // Passing false leaves the new recognizer unprepared. A press does nothing until prepare, and
    // prepare then prepares the new one.
    EXPECT_TRUE(result(session->useRecognizer(other, false)));
    EXPECT_EQ(phase(), unprepared);
    press();
    EXPECT_EQ(phase(), unprepared) << "a press before preparation does nothing";
    run(session->prepare());
    EXPECT_EQ(other->prepareCall.calls(), 1);
    EXPECT_EQ(phase(), ready);
}

TEST_F(DictationSessionRecognizerTest, ExchangeIsRefusedDuringARecordingOrAPreparation)
{
    auto other = std::make_shared<FakeRecognizer>(io.get_executor());
    recognizer->prepareCall.hold();
    run(session->prepare());
    // The exchange is refused during a held preparation and again during recording. The dictation
    // that follows still uses the original recognizer.
    EXPECT_FALSE(result(session->useRecognizer(other, true)));
    recognizer->prepareCall.release();
    settle();
    ASSERT_EQ(phase(), ready);

    press();
    ASSERT_EQ(phase(), recording);
    EXPECT_FALSE(result(session->useRecognizer(other, false)));
    recognizer->transcribeCall.answer("kept recognizer");
    recorder->stopCall.answer(secondsOfAudio(1));
    release();
    EXPECT_EQ(current().lastTranscript, "kept recognizer");
    EXPECT_EQ(other->prepareCall.calls(), 0);
}

// MARK: - A whole dictation

class DictationSessionDictationTest : public SessionHarness {
protected:
    void SetUp() override { prepareReady(); }
};

TEST_F(DictationSessionDictationTest, HoldModeDictationIsInsertedCountedAndLeaseEnds)
{
    recorder->stopCall.answer(secondsOfAudio(2));
    // The padding and line break around the recognized text are trimmed before insertion, storage
    // and counting.
    recognizer->transcribeCall.answer("  Hello world \n");
    inserter->insertCall.answer(TextInsertionResult::copiedToClipboard);
    press();
    EXPECT_EQ(phase(), recording);
    EXPECT_TRUE(gate->isBusy());
    release();

    EXPECT_THAT(phases(), ElementsAre(starting, recording, transcribing, inserting, ready));
    const auto done = current();
    EXPECT_EQ(done.lastTranscript, "Hello world");
    EXPECT_EQ(done.insertionResult, TextInsertionResult::copiedToClipboard);
    // Without cleanup, originalTranscript stays empty; it is only filled when a cleaned text
    // replaces the transcript.
    EXPECT_EQ(done.originalTranscript, std::nullopt);
    EXPECT_THAT(inserter->inserted, ElementsAre("Hello world"));
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].text, "Hello world");
    // recordingSeconds comes from the captured audio, here secondsOfAudio(2). The app fields come
    // from the harness's default press.
    EXPECT_DOUBLE_EQ(dictations[0].recordingSeconds, 2.0);
    EXPECT_EQ(dictations[0].appName, "Editor");
    EXPECT_EQ(dictations[0].bundleIdentifier, "org.example.Editor");
    EXPECT_FALSE(gate->isBusy());
}

TEST_F(DictationSessionDictationTest, ControlCharactersOfTheRecognizedTextAreNeitherTypedNorKept)
{
    recorder->stopCall.answer(secondsOfAudio(2));
    // A model's vocabulary could hold escape sequences and line breaks: typed into a terminal they
    // would drive it.
    recognizer->transcribeCall.answer("ls\x1b[2J ~\n; reboot\r");
    inserter->insertCall.answer(TextInsertionResult::inserted);
    press();
    release();

    // Traced: ESC is removed, leaving "ls[2J ~". The newline is dropped without a space, joining
    // "; reboot", and the trailing carriage return goes too.
    EXPECT_THAT(inserter->inserted, ElementsAre("ls[2J ~; reboot"));
    EXPECT_EQ(current().lastTranscript, "ls[2J ~; reboot");
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].text, "ls[2J ~; reboot");
}

TEST_F(DictationSessionDictationTest, ReleaseWhileTheMicrophoneStartsStopsAsSoonAsItRuns)
{
    recorder->startCall.hold();
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("quick");
    press();
    release();
    // Hold mode: the release during starting is kept and applied once the start completes. Stop is
    // then called exactly once.
    EXPECT_EQ(phase(), starting) << "the release is remembered, not applied";
    EXPECT_EQ(recorder->stopCall.calls(), 0);
    recorder->startCall.release();
    settle();
    EXPECT_THAT(phases(), ElementsAre(starting, recording, transcribing, inserting, ready));
    EXPECT_EQ(recorder->stopCall.calls(), 1);
}

TEST_F(DictationSessionDictationTest, ToggleModeIgnoresReleasesAndStopsOnTheSecondPress)
{
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("toggled");
    // In toggle mode the release is ignored and only the second press stops; the whole dictation
    // then completes.
    press(RecordingMode::toggle);
    release(RecordingMode::toggle);
    EXPECT_EQ(phase(), recording);
    press(RecordingMode::toggle);
    EXPECT_EQ(phase(), ready);
    EXPECT_EQ(current().lastTranscript, "toggled");
}

TEST_F(DictationSessionDictationTest, SecondTogglePressDuringStartStopsOnceRunning)
{
    recorder->startCall.hold();
    press(RecordingMode::toggle);
    // A second toggle press during starting is remembered like a hold release, and it stops the
    // recording once it runs.
    press(RecordingMode::toggle);
    EXPECT_EQ(phase(), starting);
    recorder->startCall.release();
    settle();
    EXPECT_EQ(recorder->stopCall.calls(), 1);
    EXPECT_EQ(phase(), ready);
}

TEST_F(DictationSessionDictationTest, PressesWhileBusyChangeNothing)
{
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.hold();
    recognizer->transcribeCall.answer("text");
    press();
    release();
    ASSERT_EQ(phase(), transcribing);
    press();
    press(RecordingMode::toggle);
    // Presses during transcribing, cleaning and inserting start nothing. The start count only
    // grows with each dictate: 1, then 2, then 3.
    EXPECT_EQ(recorder->startCall.calls(), 1);
    recognizer->transcribeCall.resume();
    settle();

    cleaner->cleanCall.hold();
    run(session->setCleanupEnabled(true));
    dictate("um text");
    ASSERT_EQ(phase(), cleaning);
    press();
    EXPECT_EQ(recorder->startCall.calls(), 2);
    cleaner->cleanCall.resume();
    settle();

    inserter->insertCall.hold();
    dictate("more text");
    ASSERT_EQ(phase(), inserting);
    press();
    EXPECT_EQ(recorder->startCall.calls(), 3);
    inserter->insertCall.release();
    settle();
    EXPECT_EQ(phase(), ready);
}

TEST_F(DictationSessionDictationTest, MicrophoneStartFailureFailsKeepsTextAndEndsLease)
{
    dictate("earlier text");
    recorder->startCall.fail("No microphone was found.");
    press();
    const auto failed = current();
    EXPECT_EQ(failed.phase, DictationPhase::failed);
    EXPECT_EQ(failed.errorMessage, "No microphone was found.");
    EXPECT_EQ(failed.lastTranscript, "earlier text");
    EXPECT_FALSE(gate->isBusy());

    // This failure left the model prepared, so a press in failed starts a new recording.
    press();
    EXPECT_EQ(phase(), recording) << "a press in failed starts again when the model is prepared";
}

TEST_F(DictationSessionDictationTest, MicrophoneStopFailureFails)
{
    dictate("earlier text");
    recorder->stopCall.fail("Recording was interrupted.");
    press();
    release();
    EXPECT_EQ(current().phase, failed);
    EXPECT_EQ(current().errorMessage, "Recording was interrupted.");
    EXPECT_EQ(current().lastTranscript, "earlier text");
    // The single transcribe call is the earlier dictate's; a failed stop never reaches the
    // recognizer.
    EXPECT_EQ(recognizer->transcribeCall.calls(), 1);
    EXPECT_FALSE(gate->isBusy());
}

TEST_F(DictationSessionDictationTest, RecognitionFailureFails)
{
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.fail("Recognition failed.");
    press();
    release();
    EXPECT_EQ(current().phase, failed);
    EXPECT_EQ(current().errorMessage, "Recognition failed.");
    // A recognition failure counts nothing and gives the lease back.
    EXPECT_TRUE(dictations.empty());
    EXPECT_FALSE(gate->isBusy());
}

// transcribeCalls counts the calls expected beyond the one made by dictate("previous"). The
// expected dictation and insertion counts of 1 come from that earlier dictate too.
struct SilentCase {
    const char* name;
    CapturedAudio audio;
    double minimumDuration;
    std::string recognized;
    int transcribeCalls;
};

class DictationSessionSilentEndTest : public SessionHarness, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(DictationSessionSilentEndTest, EndsInReadyWithoutErrorOrCount)
{
    prepareReady();
    dictate("previous");
    const auto& row = GetParam();
    recognizer->minimumDuration = row.minimumDuration;
    recorder->stopCall.answer(row.audio);
    recognizer->transcribeCall.answer(row.recognized);
    press();
    release();
    const auto end = current();
    EXPECT_EQ(end.phase, ready);
    EXPECT_EQ(end.errorMessage, std::nullopt);
    EXPECT_EQ(end.lastTranscript, "previous");
    EXPECT_EQ(dictations.size(), 1u);
    EXPECT_EQ(recognizer->transcribeCall.calls(), 1 + row.transcribeCalls);
    EXPECT_EQ(inserter->inserted.size(), 1u);
    EXPECT_FALSE(gate->isBusy());
}

// Audio with no samples, with a sample rate of 0, or lasting 0.29 s against a 0.3 s minimum is
// never transcribed. Blank or empty transcripts are transcribed but deliver nothing.
INSTANTIATE_TEST_SUITE_P(
    Recordings, DictationSessionSilentEndTest,
    ::testing::Values(SilentCase{"NoSamples", CapturedAudio{{}, 16000}, 0, "x", 0},
                      SilentCase{"NoSampleRate", CapturedAudio{std::vector<float>(16000), 0}, 0.3, "x", 0},
                      SilentCase{"ShorterThanMinimum", secondsOfAudio(0.29), 0.3, "x", 0},
                      SilentCase{"BlankTranscript", secondsOfAudio(1), 0.3, " \n\t ", 1},
                      SilentCase{"EmptyTranscript", secondsOfAudio(1), 0, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationSessionDictationTest, AnyNonEmptyRecordingIsTranscribedWithTheDefaultMinimum)
{
    // A single sample at 16000 Hz is still transcribed when the recognizer keeps its default
    // minimum.
    recorder->stopCall.answer(CapturedAudio{{0.5f}, 16000});
    recognizer->transcribeCall.answer("a");
    press();
    release();
    EXPECT_EQ(recognizer->transcribeCall.calls(), 1);
    EXPECT_EQ(current().lastTranscript, "a");
}

TEST_F(DictationSessionDictationTest, PreviewDeliveryShowsTextWithoutInsertingOrCounting)
{
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("practice text");
    // Preview shows the text in lastTranscript with insertionResult previewed, but inserts and
    // counts nothing. The true third field, also used in the next test, leaves dictations empty.
    press(RecordingMode::hold, DictationDelivery::preview, {std::nullopt, std::nullopt, true});
    release();
    const auto end = current();
    EXPECT_EQ(end.phase, ready);
    EXPECT_EQ(end.insertionResult, TextInsertionResult::previewed);
    EXPECT_EQ(end.lastTranscript, "practice text");
    EXPECT_TRUE(inserter->inserted.empty());
    EXPECT_TRUE(dictations.empty());
}

TEST_F(DictationSessionDictationTest, PracticeInsertIsDeliveredButNotCounted)
{
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("practice insert");
    // Insert delivery with that same true field inserts the text but records no dictation.
    press(RecordingMode::hold, DictationDelivery::insert, {"Editor", "org.example.Editor", true});
    release();
    EXPECT_THAT(inserter->inserted, ElementsAre("practice insert"));
    EXPECT_TRUE(dictations.empty());
    EXPECT_EQ(current().insertionResult, TextInsertionResult::inserted);
}

TEST_F(DictationSessionDictationTest, InsertionFailureKeepsTheTextAndTheDictationIsCounted)
{
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("could not paste");
    // A failed insertion still keeps the text and counts the dictation, but leaves insertionResult
    // empty and ends in failed.
    inserter->insertCall.fail("Text could not be inserted.");
    press();
    release();
    const auto end = current();
    EXPECT_EQ(end.phase, failed);
    EXPECT_EQ(end.errorMessage, "Text could not be inserted.");
    EXPECT_EQ(end.lastTranscript, "could not paste");
    EXPECT_EQ(end.insertionResult, std::nullopt);
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].text, "could not paste");
    EXPECT_FALSE(gate->isBusy());
}

// MARK: - Cleanup

class DictationSessionCleanupTest : public SessionHarness {
protected:
    void SetUp() override
    {
        prepareReady();
        run(session->setCleanupEnabled(true));
    }
};

TEST_F(DictationSessionCleanupTest, AcceptedCleanupIsDeliveredAndTheTranscriptKept)
{
    // An accepted cleanup replaces lastTranscript and keeps the raw text in originalTranscript and
    // in the dictation's originalText. A cleaning phase is added between transcribing and
    // inserting.
    cleaner->cleanCall.answer("So I think we should go.");
    dictate("um so I think we should go");
    EXPECT_THAT(phases(), ElementsAre(starting, recording, transcribing, cleaning, inserting, ready));
    const auto end = current();
    EXPECT_EQ(end.lastTranscript, "So I think we should go.");
    EXPECT_EQ(end.originalTranscript, "um so I think we should go");
    EXPECT_THAT(inserter->inserted, ElementsAre("So I think we should go."));
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].originalText, "um so I think we should go");
}

TEST_F(DictationSessionCleanupTest, RejectedOrFailedCleanupDeliversTheTranscript)
{
    // The cleaner changes NASA to Nasa, which validation rejects, so the raw transcript is
    // delivered. A failing cleaner also delivers the raw text and ends in ready, not failed.
    cleaner->cleanCall.answer("We met with Nasa today.");
    dictate("we met with NASA today");
    EXPECT_EQ(current().lastTranscript, "we met with NASA today");
    EXPECT_EQ(current().originalTranscript, std::nullopt);

    cleaner->cleanCall.fail("Cleanup failed. The original text was kept.");
    dictate("uh fine");
    EXPECT_EQ(current().phase, ready);
    EXPECT_EQ(current().lastTranscript, "uh fine");
    EXPECT_EQ(current().originalTranscript, std::nullopt);
    EXPECT_THAT(inserter->inserted, ElementsAre("we met with NASA today", "uh fine"));
}

TEST_F(DictationSessionCleanupTest, TextTheValidationRefusesIsNotSentToTheCleaner)
{
    // canProcess refuses this text, so the cleaner receives nothing and no cleaning phase is
    // published.
    dictate("see http example");
    EXPECT_TRUE(cleaner->received.empty());
    EXPECT_THAT(phases(), ::testing::Not(::testing::Contains(cleaning)));
}

TEST_F(DictationSessionCleanupTest, SwitchingCleanupDuringARecordingAppliesFromTheNextOne)
{
    run(session->setCleanupEnabled(false));
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("um hello");
    press();
    // Enabling cleanup mid-recording leaves the current dictation uncleaned; only the next
    // dictation reaches the cleaner.
    run(session->setCleanupEnabled(true));
    release();
    EXPECT_TRUE(cleaner->received.empty());
    cleaner->cleanCall.answer("Hello.");
    dictate("um hello");
    EXPECT_THAT(cleaner->received, ElementsAre("um hello"));
}

TEST(DictationSessionWithoutCleanerTest, CleanupWithoutACleanerDeliversTheTranscript)
{
    asio::io_context io;
    auto recorder = std::make_shared<FakeRecorder>(io.get_executor());
    auto recognizer = std::make_shared<FakeRecognizer>(io.get_executor());
    auto inserter = std::make_shared<FakeInserter>(io.get_executor());
    // The cleaner slot is nullptr; enabling cleanup must then still deliver the raw transcript.
    auto session = DictationSession::make(io.get_executor(),
                                          {recorder, recognizer, inserter, nullptr, UpdateActivityGate::make()},
                                          std::chrono::seconds(1));
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("um plain");
    auto steps = [&]() -> asio::awaitable<void> {
        co_await session->setCleanupEnabled(true);
        co_await session->prepare();
        co_await session->handleShortcut(ShortcutEvent::pressed, RecordingMode::hold, DictationDelivery::insert, {});
        co_await session->handleShortcut(ShortcutEvent::released, RecordingMode::hold, DictationDelivery::insert, {});
    };
    asio::co_spawn(io, steps(), asio::detached);
    // io.run returns once the spawned steps and all work they queued have finished.
    io.run();
    EXPECT_THAT(inserter->inserted, ElementsAre("um plain"));
}

// MARK: - Observing and clearing

class DictationSessionObserverTest : public SessionHarness {};

TEST_F(DictationSessionObserverTest, ObserveDeliversTheCurrentSnapshotAtOnce)
{
    std::vector<DictationSnapshot> seen;
    // observe calls back at once with the current snapshot. Passing nullptr afterwards stops all
    // deliveries.
    run(session->observe([&](const DictationSnapshot& snapshot) { seen.push_back(snapshot); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], DictationSnapshot::initial());
    run(session->observe(nullptr));
    run(session->prepare());
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DictationSessionObserverTest, ClearTranscriptNotifiesOncePerFieldOnlyWhenIdle)
{
    prepareReady();
    run(session->setCleanupEnabled(true));
    cleaner->cleanCall.answer("Hello.");
    dictate("um hello");
    snapshots.clear();
    // Clearing publishes one snapshot per field, in the order lastTranscript, originalTranscript,
    // insertionResult, and does so only in an idle phase.
    run(session->clearTranscript());
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(snapshots[0].lastTranscript, std::nullopt);
    EXPECT_EQ(snapshots[0].originalTranscript, "um hello");
    EXPECT_EQ(snapshots[1].originalTranscript, std::nullopt);
    EXPECT_EQ(snapshots[1].insertionResult, TextInsertionResult::inserted);
    EXPECT_EQ(snapshots[2].insertionResult, std::nullopt);

    press();
    snapshots.clear();
    run(session->clearTranscript());
    EXPECT_TRUE(snapshots.empty()) << "nothing is cleared during a recording";
    // Empty audio ends the pending recording silently.
    recorder->stopCall.answer(CapturedAudio{});
    release();
}

TEST_F(DictationSessionObserverTest, OriginalTranscriptIsSetInOneNotificationBeforeDelivery)
{
    prepareReady();
    run(session->setCleanupEnabled(true));
    cleaner->cleanCall.answer("Yes.");
    dictate("uh yes");
    // originalTranscript is set in a snapshot still in the cleaning phase, and the very next
    // snapshot is inserting.
    auto cleaningEnd = std::find_if(snapshots.begin(), snapshots.end(),
                                    [](const auto& s) { return s.phase == cleaning && s.originalTranscript; });
    ASSERT_NE(cleaningEnd, snapshots.end());
    EXPECT_EQ(cleaningEnd->originalTranscript, "uh yes");
    EXPECT_EQ(std::next(cleaningEnd)->phase, inserting);
}

// MARK: - Collaborators that fail where they must not

TEST_F(DictationSessionObserverTest, ThrowingObserversNeverLeaveTheSessionStuck)
{
    // Both observers throw on every call. The session must still finish preparation and a cleaned
    // dictation, return the lease and allow an exchange again.
    run(session->observe([this](const DictationSnapshot& snapshot) {
        snapshots.push_back(snapshot);
        throw std::runtime_error("the screen could not be updated");
    }));
    run(session->observeDictations([](const RecentDictation&) { throw std::runtime_error("the activity file is full"); }));
    recognizer->prepareCall.hold();
    run(session->prepare());
    recognizer->prepareCall.release();
    settle();
    ASSERT_EQ(phase(), ready);

    run(session->setCleanupEnabled(true));
    cleaner->cleanCall.answer("Hello.");
    dictate("um hello");

    // unprepared leads the list because observe delivered the current snapshot at once.
    EXPECT_THAT(phases(), ElementsAre(unprepared, preparing, ready, starting, recording, transcribing, cleaning, inserting, ready));
    EXPECT_EQ(current().lastTranscript, "Hello.");
    EXPECT_THAT(inserter->inserted, ElementsAre("Hello."));
    EXPECT_FALSE(gate->isBusy()) << "the recording lease was given back";
    // The preparation is over: exchanging the recognizer is allowed again.
    EXPECT_TRUE(result(session->useRecognizer(std::make_shared<FakeRecognizer>(io.get_executor()), false)));
}

// MARK: - Guards

TEST_F(DictationSessionDictationTest, TheUpdateLeaseIsHeldUntilTheTextIsDelivered)
{
    run(session->setCleanupEnabled(true));
    recognizer->transcribeCall.hold();
    cleaner->cleanCall.hold();
    cleaner->cleanCall.answer("Text.");
    inserter->insertCall.hold();
    dictate("um text");
    // Each held step is checked in turn: the gate stays busy and refuses an installation until the
    // text is inserted.
    for (const DictationPhase busy : {transcribing, cleaning, inserting}) {
        SCOPED_TRACE(static_cast<int>(busy));
        ASSERT_EQ(phase(), busy);
        EXPECT_TRUE(gate->isBusy());
        EXPECT_FALSE(gate->reserveInstallation()) << "no update is installed in the middle of a dictation";
        if (busy == transcribing)
            recognizer->transcribeCall.resume();
        else if (busy == cleaning)
            cleaner->cleanCall.resume();
        else
            inserter->insertCall.release();
        settle();
    }
    EXPECT_EQ(phase(), ready);
    EXPECT_FALSE(gate->isBusy());
}

TEST_F(DictationSessionPrepareTest, APressAfterAFailedPreparationDoesNothing)
{
    // The model failed to prepare, so unlike a failed microphone start, presses in failed neither
    // start the recorder nor publish anything.
    recognizer->prepareCall.fail("The speech model could not be loaded.");
    run(session->prepare());
    ASSERT_EQ(phase(), failed);
    snapshots.clear();
    press();
    press(RecordingMode::toggle);
    EXPECT_EQ(recorder->startCall.calls(), 0);
    EXPECT_EQ(phase(), failed);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_FALSE(gate->isBusy());
}

TEST_F(DictationSessionDictationTest, AStopDuringAFailedStartDoesNotStopTheNextRecording)
{
    recorder->startCall.hold();
    // The release arrives during a start that then fails. The remembered stop must be dropped, so
    // the next recording runs until its own release.
    recorder->startCall.fail("The microphone is busy.");
    press();
    release();
    recorder->startCall.resume();
    settle();
    ASSERT_EQ(phase(), failed);

    press();
    EXPECT_EQ(phase(), recording);
    EXPECT_EQ(recorder->stopCall.calls(), 0);
    recorder->stopCall.answer(secondsOfAudio(1));
    recognizer->transcribeCall.answer("next");
    release();
    EXPECT_EQ(current().lastTranscript, "next");
}
