/*
 * Runs dictation on one owner thread. The hotkey, the recorder and the session call back from
 * other threads; Hop posts that work to the owner and holds a weak pointer to self_, so work that
 * arrives after the controller is gone is dropped. start() wires the shortcut and the session's
 * observers once. handleShortcutEdge filters edges by pause, setup step and readiness before
 * handing them to the session. Snapshots and levels drive the cues, the indicator, the practice
 * and the observers. Session calls run as coroutines on the executor through run, and their
 * failures are logged on the owner thread.
 */
#include "app/DictationController.h"

#include <utility>

#include <asio/co_spawn.hpp>

#include "core/OnboardingShortcutAction.h"
#include "core/RecordingCue.h"
#include "platform/ApplicationPaths.h"

namespace lirra::app {

namespace {

// The session's first calls as a coroutine of its own: its parameters live in the coroutine
// frame, where a lambda's captures would not outlive the lambda.
asio::awaitable<void> connectSession(std::shared_ptr<DictationSession> session, bool livePreview,
                                     DictationSession::SnapshotObserver snapshots,
                                     DictationSession::DictationObserver dictations, bool prepareNow)
{
    // Each step is awaited in turn, so preview is set before the observers attach, and the model
    // is prepared only after both.
    co_await session->setLivePreviewEnabled(livePreview);
    co_await session->observeDictations(std::move(dictations));
    co_await session->observe(std::move(snapshots));
    if (prepareNow)
        co_await session->prepare();
}

} // namespace

// self_ holds a pointer to this controller and dies with it. Every Hop keeps only a weak copy, so
// a lock made after destruction fails.
DictationController::DictationController(Services services, DictationPreferences preferences)
    : services_(std::move(services))
    , logger_(std::string(platform::applicationIdentifier) + ".dev", "DictationLifecycle")
    , self_(std::make_shared<DictationController*>(this))
    , preferences_(std::move(preferences))
{
    // The level callback can come from the recorder's thread, so it only hops the level to the
    // owner.
    const auto recorder = services_.makeRecorder([hop = hop()](float level) {
        hop([level](DictationController& controller) { controller.receiveLevel(level); });
    });
    session_ = DictationSession::make(services_.executor,
        { .recorder = recorder,
            .recognizer = services_.recognizer,
            .inserter = services_.inserter,
            .cleaner = services_.cleaner,
            .activityGate = services_.activityGate },
        std::chrono::duration_cast<BootClock::duration>(previewInterval));
}

DictationController::~DictationController()
{
    // The hotkey is held through a shared pointer, so its callback is emptied before it is
    // stopped.
    services_.hotkey->setOnEvent({});
    services_.hotkey->stop();
}

void DictationController::Hop::operator()(std::function<void(DictationController&)> work) const
{
    // The weak pointer is locked on the owner thread. If the controller is gone by then, the work
    // is skipped.
    post([self = self, work = std::move(work)] {
        if (const auto alive = self.lock())
            work(**alive);
    });
}

void DictationController::start(bool prepareNow)
{
    // The first call sets started_, and any later call returns without wiring anything twice.
    if (std::exchange(started_, true))
        return;
    services_.hotkey->setOnEvent([hop = hop()](ShortcutEvent edge) {
        hop([edge](DictationController& controller) { controller.handleShortcutEdge(edge); });
    });

    // The observers leave the session's strand at once; the owner thread applies them in order.
    const DictationSession::SnapshotObserver snapshots = [hop = hop()](const DictationSnapshot& snapshot) {
        hop([snapshot](DictationController& controller) { controller.receiveSnapshot(snapshot); });
    };
    const std::shared_ptr<UpdateActivityGate> gate = services_.activityGate;
    const DictationSession::DictationObserver dictations = [hop = hop(), gate](const RecentDictation& dictation) {
        // The lease is taken on the session's side before the hop. A null lease means an update is
        // being installed, and the dictation is dropped without reaching `finished`.
        std::shared_ptr<UpdateActivityGate::Lease> lease = gate->beginWork();
        if (!lease)
            return; // an update is being installed
        // A lease that never reaches the owner ends with its last copy.
        hop([dictation, lease](DictationController& controller) {
            if (controller.observers_.finished)
                controller.observers_.finished(dictation);
            // The lease ends after the owner has handed the dictation on, so the gate counts that
            // work as in progress until then.
            lease->finish();
        });
    };
    run(connectSession(session_, preferences_.liveTranscriptionEnabled, snapshots, dictations, prepareNow));
}

bool DictationController::recording() const
{
    // The starting phase counts as recording, so levels and cues apply from the moment a press
    // starts it.
    return snapshot_.phase == DictationPhase::starting || snapshot_.phase == DictationPhase::recording;
}

void DictationController::setSetup(bool completed, OnboardingStep step)
{
    setupCompleted_ = completed;
    onboardingStep_ = step;
}

void DictationController::resetShortcutCheck()
{
    shortcutCheck_ = ShortcutCheck();
    notifyChanged();
}

void DictationController::resetPractice()
{
    practice_ = SetupProgress();
    notifyChanged();
}

void DictationController::confirmPractice()
{
    practice_.confirmPractice();
    notifyChanged();
}

void DictationController::adoptSnapshot(const DictationSnapshot& snapshot)
{
    snapshot_ = snapshot;
    notifyChanged();
}

void DictationController::handleShortcutEdge(ShortcutEvent edge)
{
    // While paused, both presses and releases are dropped before any setup or readiness check.
    if (paused_)
        return;
    if (!setupCompleted_) {
        // Before setup is completed, the onboarding step decides whether the edge is ignored,
        // counted for the key check, or dictated.
        switch (OnboardingShortcutAction::resolve(onboardingStep_, setupCompleted_)) {
        case OnboardingShortcutAction::ignore: return;
        case OnboardingShortcutAction::checkKey: checkKey(edge); return;
        case OnboardingShortcutAction::dictate: break;
        }
    }

    logger_.notice("Shortcut edge: " + std::string(toString(edge)));
    if (edge == ShortcutEvent::pressed) {
        // Only a press is checked against readiness; a release goes on to the session without it.
        if (!services_.readiness().canUseShortcut()) {
            if (observers_.refused)
                observers_.refused();
            return;
        }
        practice_.detectedShortcut();
        // The level is reset and the first buffer is awaited, so receiveLevel can log the buffer
        // that starts this recording.
        audioLevel_ = 0;
        awaitingFirstBuffer_ = true;
        notifyChanged();
    }

    DictationDelivery delivery = DictationDelivery::insert;
    // During setup, every stage before insertion gets preview delivery, so the practice text is
    // shown and not inserted.
    if (!setupCompleted_ && practice_.stage != SetupProgress::Stage::insertion)
        delivery = DictationDelivery::preview;
    run(session_->handleShortcut(edge, preferences_.recordingMode, delivery, currentContext()));
}

void DictationController::checkKey(ShortcutEvent edge)
{
    // The key check ignores edges while settings are shown or while readiness refuses the
    // shortcut.
    if (settingsPresented_ || !services_.readiness().canUseShortcut())
        return;
    shortcutCheck_.receive(edge);
    notifyChanged();
}

void DictationController::startRecording()
{
    run(session_->startRecording(DictationDelivery::insert, currentContext()));
}

DictationContext DictationController::currentContext() const
{
    // Without a frontmost-application service the context starts empty. isPractice is set whenever
    // setup is not completed.
    DictationContext context = services_.frontmostApplication ? services_.frontmostApplication() : DictationContext();
    context.isPractice = !setupCompleted_;
    return context;
}

void DictationController::receiveSnapshot(const DictationSnapshot& snapshot)
{
    // The cue is chosen from the old and the new phase, so this must run before snapshot_ is
    // overwritten.
    if (const auto cue = recordingCueTransition(snapshot_.phase, snapshot.phase))
        services_.playSound(preferences_.recordingSound(*cue));
    if (snapshot.phase != snapshot_.phase)
        logger_.notice("Dictation phase: " + std::string(rawValue(snapshot.phase)));
    snapshot_ = snapshot;
    services_.indicator->update(snapshot_, preferences_.liveTranscriptionEnabled);
    practice_.received(snapshot_);
    // When recording ends, the level drops to zero once, and the observer hears that zero a single
    // time.
    if (!recording() && audioLevel_ != 0) {
        audioLevel_ = 0;
        if (observers_.level)
            observers_.level(0);
    }
    notifyChanged();
}

void DictationController::receiveLevel(float level)
{
    if (!recording())
        return; // levels outside a recording mean nothing
    // The recorder reports the level of its first buffer at once: the moment recording began.
    if (std::exchange(awaitingFirstBuffer_, false))
        logger_.notice("First audio buffer of the recording");
    audioLevel_ = level;
    if (observers_.level)
        observers_.level(level);
    // A level must exceed 0.005 to count as heard, so 0.004 does not. The practice records it only
    // once, and only then is a change announced.
    if (level > audioDetectionThreshold && !practice_.audioDetected) {
        practice_.detectedAudio();
        notifyChanged();
    }
}

void DictationController::notifyChanged() const
{
    if (observers_.changed)
        observers_.changed();
}

void DictationController::run(asio::awaitable<void> operation, std::function<void()> then)
{
    // co_spawn calls this on the executor with the coroutine's exception, if any. The hop brings
    // both the success path and the logging to the owner thread, and `then` runs only when there
    // is no error.
    auto done = [hop = hop(), then = std::move(then)](std::exception_ptr error) mutable {
        hop([error, then = std::move(then)](DictationController& controller) {
            if (!error) {
                if (then)
                    then();
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                controller.logger_.error(std::string("Session call failed: ") + failure.what());
            }
        });
    };
    asio::co_spawn(services_.executor, std::move(operation), std::move(done));
}

} // namespace lirra::app
