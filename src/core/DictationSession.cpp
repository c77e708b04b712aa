/*
 * Runs dictations through their phases: preparing the model, starting and stopping the recording,
 * transcribing, optionally cleaning, then inserting or previewing, publishing a snapshot to the
 * observer after each step. Every public method hops onto one strand through onStrand, holding the
 * session with shared_from_this, so session state is only touched there even while collaborators'
 * awaits are pending. Each step first checks the phase and quietly ignores requests that arrive at
 * the wrong time. Failures become a failed snapshot with the error's description and the last
 * transcript, from which recover() or a new start continues. An activity-gate lease is held across
 * preparation and across a whole recording.
 */
#include "core/DictationSession.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/CleanupValidation.h"
#include "core/LivePreviewTask.h"
#include "core/Text.h"

namespace lirra {

namespace {

// A linear scan; the phase lists passed in are small literals.
bool isOneOf(DictationPhase phase, std::initializer_list<DictationPhase> phases)
{
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

// Runs when a step ends, however it ends: the recording lease, the preparation flag.
struct AtScopeExit {
    std::function<void()> end;
    // Runs on every exit path of the enclosing coroutine, including co_return and a thrown
    // exception.
    ~AtScopeExit() { end(); }
};

// Live previews with less audio than this are not transcribed.
constexpr double minimumPreviewSeconds = 0.5;

} // namespace

// Progress values from the recognizer, which may arrive on any thread, are posted to the
// session's strand in order. Closing drains what was posted before; later values are dropped.
class DictationSession::ProgressQueue {
public:
    // Holds the session weakly, so a pending progress value never keeps a destroyed session alive.
    explicit ProgressQueue(std::weak_ptr<DictationSession> session) : session_(std::move(session)) {}

    // The queue is passed in as self so the posted handler keeps it, and its closed_ flag, alive
    // until the handler runs.
    void push(std::shared_ptr<ProgressQueue> self, ModelPreparationProgress progress)
    {
        auto session = session_.lock();
        if (!session)
            return;
        asio::post(session->strand_, [self = std::move(self), weak = session_, progress] {
            auto target = weak.lock();
            // Locked again inside the handler because the session may be gone by then; closed_ is
            // read on the strand, so a value posted after close() ran is dropped.
            if (target && !self->closed_)
                target->applyProgress(progress);
        });
    }

    // Runs on the session's strand: every value posted before this call is applied first.
    asio::awaitable<void> close(asio::strand<asio::any_io_executor> strand)
    {
        // Waiting for a post to the strand queues this continuation behind every handler already
        // posted, so those apply before closed_ is set.
        co_await asio::post(strand, asio::use_awaitable);
        closed_ = true;
    }

private:
    std::weak_ptr<DictationSession> session_;
    bool closed_ = false; // touched only on the session's strand
};

// Created through make_shared because onStrand and the live preview rely on shared_from_this and
// weak_from_this.
std::shared_ptr<DictationSession> DictationSession::make(asio::any_io_executor executor, Collaborators collaborators,
                                                         BootClock::duration previewInterval)
{
    return std::make_shared<DictationSession>(std::move(executor), std::move(collaborators), previewInterval);
}

DictationSession::DictationSession(asio::any_io_executor executor, Collaborators collaborators,
                                   BootClock::duration previewInterval)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      recorder_(std::move(collaborators.recorder)),
      recognizer_(std::move(collaborators.recognizer)),
      inserter_(std::move(collaborators.inserter)),
      cleaner_(std::move(collaborators.cleaner)),
      activityGate_(std::move(collaborators.activityGate)),
      previewInterval_(previewInterval)
{
}

DictationSession::~DictationSession()
{
    // Stops a running preview so it does not keep calling back into a session being destroyed.
    if (previewTask_)
        previewTask_->cancel();
}

template <typename Operation>
auto DictationSession::onStrand(Operation operation)
{
    // Each operation runs as its own coroutine on the strand; the captured shared pointer keeps
    // the session alive until it ends, and use_awaitable hands its result or exception to the
    // caller.
    return asio::co_spawn(
        strand_, [self = shared_from_this(), operation = std::move(operation)]() mutable { return operation(*self); },
        asio::use_awaitable);
}

// MARK: - Observing

asio::awaitable<DictationSnapshot> DictationSession::snapshot()
{
    return onStrand([](DictationSession& session) -> asio::awaitable<DictationSnapshot> { co_return session.snapshot_; });
}

asio::awaitable<void> DictationSession::setCleanupEnabled(bool enabled)
{
    return onStrand([enabled](DictationSession& session) -> asio::awaitable<void> {
        session.cleanupEnabled_ = enabled;
        co_return;
    });
}

asio::awaitable<void> DictationSession::setLivePreviewEnabled(bool enabled)
{
    return onStrand([enabled](DictationSession& session) -> asio::awaitable<void> {
        session.livePreviewEnabled_ = enabled;
        co_return;
    });
}

asio::awaitable<void> DictationSession::observe(SnapshotObserver observer)
{
    return onStrand([observer = std::move(observer)](DictationSession& session) mutable -> asio::awaitable<void> {
        session.observer_ = std::move(observer);
        // The new observer is called at once with the current snapshot rather than waiting for the
        // next change.
        session.notify();
        co_return;
    });
}

asio::awaitable<void> DictationSession::observeDictations(DictationObserver observer)
{
    return onStrand([observer = std::move(observer)](DictationSession& session) mutable -> asio::awaitable<void> {
        session.onDictation_ = std::move(observer);
        co_return;
    });
}

// Starts from a default-constructed snapshot, so preparation progress, error message, insertion
// result and live transcript are all dropped; only the phase and the two transcripts are set.
DictationSnapshot DictationSession::keepingTranscripts(DictationPhase phase) const
{
    DictationSnapshot next;
    next.phase = phase;
    next.lastTranscript = snapshot_.lastTranscript;
    next.originalTranscript = snapshot_.originalTranscript;
    return next;
}

DictationSnapshot DictationSession::withFinalText(DictationPhase phase, const std::string& finalText,
                                                 std::optional<TextInsertionResult> result) const
{
    auto next = keepingTranscripts(phase);
    next.lastTranscript = finalText;
    next.insertionResult = result;
    return next;
}

// An observer that fails is its own fault: the dictation it watches goes on to its end.
void DictationSession::notify()
{
    if (!observer_)
        return;
    try {
        // Any exception from the observer is swallowed here.
        observer_(snapshot_);
    } catch (...) {
    }
}

void DictationSession::publish(DictationSnapshot snapshot)
{
    snapshot_ = std::move(snapshot);
    notify();
}

template <typename Field, typename Value>
void DictationSession::setField(Field DictationSnapshot::*field, Value value)
{
    snapshot_.*field = std::move(value);
    notify();
}

void DictationSession::fail(std::exception_ptr error, std::optional<std::string> preserving)
{
    DictationSnapshot next;
    next.phase = DictationPhase::failed;
    // A given preserving text replaces the last transcript; without it, the current one is kept.
    next.lastTranscript = preserving ? std::move(preserving) : snapshot_.lastTranscript;
    next.originalTranscript = snapshot_.originalTranscript;
    next.errorMessage = describe(error);
    publish(std::move(next));
}

// MARK: - Preparation

asio::awaitable<void> DictationSession::prepare()
{
    return onStrand([](DictationSession& session) { return session.prepareOnStrand(); });
}

asio::awaitable<void> DictationSession::recover()
{
    return onStrand([](DictationSession& session) -> asio::awaitable<void> {
        // Only a failed session is prepared again; in any other phase the call does nothing.
        if (session.snapshot_.phase == DictationPhase::failed)
            co_await session.prepareOnStrand();
    });
}

asio::awaitable<void> DictationSession::prepareOnStrand()
{
    // The lease is taken first; if the gate refuses or a preparation is already running, nothing
    // is published.
    auto lease = activityGate_->beginWork();
    if (!lease || preparationInFlight_)
        co_return;
    using enum DictationPhase;
    // During a recording or a delivery, preparation is ignored rather than queued.
    if (!isOneOf(snapshot_.phase, {unprepared, preparing, ready, failed}))
        co_return;
    // An already prepared model only republishes ready, without calling the recognizer.
    if (modelIsPrepared_) {
        publish(keepingTranscripts(ready));
        co_return;
    }

    preparationInFlight_ = true;
    // The flag is cleared however this coroutine ends, so a failed preparation does not block
    // later ones or useRecognizer.
    AtScopeExit preparationEnd{[this] { preparationInFlight_ = false; }};
    auto checking = keepingTranscripts(DictationPhase::preparing);
    checking.modelPreparation = ModelPreparationProgress::checkingFiles();
    publish(std::move(checking));

    // A fresh queue per preparation, so closing it affects only this preparation's progress
    // values.
    auto queue = std::make_shared<ProgressQueue>(weak_from_this());
    // Named, not written inside the co_await: GCC 12 destroys closure temporaries there twice.
    SpeechRecognizing::ProgressCallback report = [queue](ModelPreparationProgress progress) {
        queue->push(queue, progress);
    };
    std::exception_ptr failure;
    try {
        // A local copy keeps this recognizer alive for the whole await.
        auto recognizer = recognizer_;
        co_await recognizer->prepare(report);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed before the outcome is published: progress posted earlier is applied while still
    // preparing, and later values cannot follow the ready or failed snapshot.
    co_await queue->close(strand_);

    if (failure) {
        fail(failure, std::nullopt);
    } else {
        modelIsPrepared_ = true;
        publish(keepingTranscripts(ready));
    }
}

void DictationSession::applyProgress(ModelPreparationProgress progress)
{
    // Progress counts only while preparing; values arriving in any other phase are dropped.
    if (snapshot_.phase == DictationPhase::preparing)
        setField(&DictationSnapshot::modelPreparation, std::optional(progress));
}

asio::awaitable<bool> DictationSession::useRecognizer(std::shared_ptr<SpeechRecognizing> recognizer,
                                                      bool prepareImmediately)
{
    return onStrand([recognizer = std::move(recognizer),
                     prepareImmediately](DictationSession& session) mutable -> asio::awaitable<bool> {
        using enum DictationPhase;
        // Refused while a preparation runs or a dictation is under way; false tells the caller the
        // recognizer was not swapped.
        if (session.preparationInFlight_ || !isOneOf(session.snapshot_.phase, {unprepared, ready, failed}))
            co_return false;
        session.recognizer_ = std::move(recognizer);
        // A new recognizer needs its own preparation before a recording may start.
        session.modelIsPrepared_ = false;
        if (prepareImmediately)
            co_await session.prepareOnStrand();
        else
            session.publish(session.keepingTranscripts(unprepared));
        co_return true;
    });
}

// MARK: - Recording

asio::awaitable<void> DictationSession::handleShortcut(ShortcutEvent event, RecordingMode mode,
                                                       DictationDelivery delivery, DictationContext context)
{
    return onStrand([=](DictationSession& session) -> asio::awaitable<void> {
        // The action comes from the event, the recording mode and the current phase; actions other
        // than start and stop do nothing.
        const auto action = DictationInteraction::action(event, mode, session.snapshot_.phase);
        if (action == DictationAction::start)
            co_await session.startRecordingOnStrand(delivery, context);
        else if (action == DictationAction::stop)
            co_await session.stopAndTranscribeOnStrand();
    });
}

asio::awaitable<void> DictationSession::startRecording(DictationDelivery delivery, DictationContext context)
{
    return onStrand([=](DictationSession& session) { return session.startRecordingOnStrand(delivery, context); });
}

asio::awaitable<void> DictationSession::stopAndTranscribe()
{
    return onStrand([](DictationSession& session) { return session.stopAndTranscribeOnStrand(); });
}

asio::awaitable<void> DictationSession::startRecordingOnStrand(DictationDelivery delivery, DictationContext context)
{
    const auto phase = snapshot_.phase;
    // A failed session may record again only if its model was prepared, for example after an
    // insertion failed.
    if (!(phase == DictationPhase::ready || (phase == DictationPhase::failed && modelIsPrepared_)))
        co_return;
    auto lease = activityGate_->beginWork();
    // When the gate refuses, nothing is published and the phase stays as it was.
    if (!lease)
        co_return;

    // Kept in a member until endRecordingLease runs, when the recording finishes or its start
    // fails.
    recordingLease_ = std::move(lease);
    delivery_ = delivery;
    context_ = std::move(context);
    // Copied now so toggling cleanup during the recording does not affect this dictation.
    cleanupForRecording_ = cleanupEnabled_;
    stopRequestedDuringStart_ = false;
    // Published before awaiting the recorder, so a stop arriving meanwhile sees starting and is
    // deferred rather than lost.
    publish(keepingTranscripts(DictationPhase::starting));

    std::exception_ptr failure;
    try {
        co_await recorder_->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The lease is released before the failure is published.
        endRecordingLease();
        fail(failure, std::nullopt);
        co_return;
    }

    publish(keepingTranscripts(DictationPhase::recording));
    beginLivePreview();
    // A stop that arrived while start() was pending is honoured now, after recording is published,
    // so a very short press still gets transcribed.
    if (stopRequestedDuringStart_) {
        stopRequestedDuringStart_ = false;
        co_await finishRecording();
    }
}

asio::awaitable<void> DictationSession::stopAndTranscribeOnStrand()
{
    // In any other phase a stop request is ignored.
    if (snapshot_.phase == DictationPhase::starting)
        stopRequestedDuringStart_ = true;
    else if (snapshot_.phase == DictationPhase::recording)
        co_await finishRecording();
}

void DictationSession::endRecordingLease()
{
    if (recordingLease_) {
        recordingLease_->finish();
        recordingLease_.reset();
    }
}

asio::awaitable<void> DictationSession::finishRecording()
{
    // The recording lease ends on every exit path, including failures and empty audio.
    AtScopeExit leaseEnd{[this] { endRecordingLease(); }};
    // Taken out of the member and cancelled before stopping, so no new preview transcription
    // begins once transcribing is published.
    auto preview = std::exchange(previewTask_, nullptr);
    if (preview)
        preview->cancel();
    publish(keepingTranscripts(DictationPhase::transcribing));

    CapturedAudio audio;
    std::exception_ptr failure;
    try {
        audio = co_await recorder_->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    // The recognizer must never run the preview and the final recording at once.
    if (preview)
        co_await preview->ended();
    if (failure) {
        // The transcript already shown is kept in the failed snapshot.
        fail(failure, snapshot_.lastTranscript);
        co_return;
    }

    auto recognizer = recognizer_;
    const double duration = audio.duration();
    // Empty or too short audio returns to ready with no error; if the minimum were 0.3 seconds,
    // 4000 samples at 16000 Hz (0.25 seconds) would be dropped here.
    if (audio.samples.empty() || duration < recognizer->minimumAudioDuration()) {
        publish(keepingTranscripts(DictationPhase::ready));
        co_return;
    }

    std::string recognized;
    try {
        recognized = co_await recognizer->transcribe(audio);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure, snapshot_.lastTranscript);
        co_return;
    }
    // Control characters are removed before trimming, so a transcript of only whitespace or
    // control characters returns to ready.
    const auto transcript = text::trimmed(text::withoutControlCharacters(recognized));
    if (transcript.empty()) {
        publish(keepingTranscripts(DictationPhase::ready));
        co_return;
    }

    auto finalText = transcript;
    if (auto cleaned = co_await cleanedText(transcript))
        finalText = std::move(*cleaned);
    // The original is kept only when cleanup changed the text; otherwise any earlier original is
    // cleared.
    setField(&DictationSnapshot::originalTranscript,
             finalText != transcript ? std::optional(transcript) : std::optional<std::string>());
    co_await deliver(finalText, duration);
}

asio::awaitable<std::optional<std::string>> DictationSession::cleanedText(const std::string& transcript)
{
    // Skipped when cleanup was off at the start of this recording, when there is no cleaner, or
    // when canProcess refuses the transcript (empty, longer than 4000 bytes, or containing a
    // forbidden sequence).
    if (!cleanupForRecording_ || !cleaner_ || !CleanupValidation::canProcess(transcript))
        co_return std::nullopt;
    // The cleaning phase is published only when the cleaner will actually be called.
    publish(keepingTranscripts(DictationPhase::cleaning));
    try {
        auto cleaner = cleaner_;
        const auto cleaned = co_await cleaner->clean(transcript);
        // A rejected answer comes back empty, and the caller then uses the transcript as it is.
        co_return CleanupValidation::accepted(cleaned, transcript);
    } catch (...) {
        // A failing cleaner is harmless: the transcript is delivered as it is.
    }
    co_return std::nullopt;
}

asio::awaitable<void> DictationSession::deliver(const std::string& finalText, double recordingSeconds)
{
    if (delivery_ == DictationDelivery::preview) {
        // Practice output: shown as previewed, neither counted nor inserted.
        publish(withFinalText(DictationPhase::ready, finalText, TextInsertionResult::previewed));
        co_return;
    }

    // Counted before inserting, so a dictation whose insertion fails still counts; a failing
    // count never keeps the text from being delivered.
    if (!context_.isPractice && onDictation_) {
        try {
            // The original transcript is read from the snapshot, which finishRecording has just
            // set.
            onDictation_(RecentDictation::make(Uuid::random(), std::chrono::system_clock::now(), finalText,
                                               recordingSeconds, context_.appName, context_.bundleIdentifier,
                                               snapshot_.originalTranscript));
        } catch (...) {
        }
    }

    // Published before inserting so the observer already shows the final text during insertion.
    publish(withFinalText(DictationPhase::inserting, finalText, std::nullopt));

    std::exception_ptr failure;
    TextInsertionResult result{};
    try {
        auto inserter = inserter_;
        result = co_await inserter->insert(finalText);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure, snapshot_.lastTranscript);
        co_return;
    }
    // The inserter's answer, inserted or copied to the clipboard, is shown with the text.
    publish(withFinalText(DictationPhase::ready, finalText, result));
}

asio::awaitable<void> DictationSession::clearTranscript()
{
    return onStrand([](DictationSession& session) -> asio::awaitable<void> {
        const auto phase = session.snapshot_.phase;
        // Transcripts are cleared only between dictations, never while one is in progress.
        if (phase != DictationPhase::ready && phase != DictationPhase::failed)
            co_return;
        // Each setField notifies, so the observer sees three snapshots in turn.
        session.setField(&DictationSnapshot::lastTranscript, std::optional<std::string>());
        session.setField(&DictationSnapshot::originalTranscript, std::optional<std::string>());
        session.setField(&DictationSnapshot::insertionResult, std::optional<TextInsertionResult>());
    });
}

// MARK: - Live preview

void DictationSession::beginLivePreview()
{
    if (!livePreviewEnabled_)
        return;
    // The preview interface is discovered on the recorder at run time; a recorder without it gets
    // no live preview.
    auto provider = std::dynamic_pointer_cast<AudioPreviewProviding>(recorder_);
    if (!provider)
        return;
    // The task holds the session weakly, so it does not keep the session alive.
    previewTask_ = LivePreviewTask::start(executor_, weak_from_this(), std::move(provider), previewInterval_);
}

asio::awaitable<void> DictationSession::updateLivePreview(std::shared_ptr<AudioPreviewProviding> provider,
                                                          std::shared_ptr<LivePreviewTask> task)
{
    return onStrand([provider = std::move(provider),
                     task = std::move(task)](DictationSession& session) -> asio::awaitable<void> {
        // Checked again after each await, since the recording may have stopped or the task been
        // cancelled meanwhile.
        const auto stillRecording = [&] {
            return session.snapshot_.phase == DictationPhase::recording && !task->isCancelled();
        };
        if (!stillRecording())
            co_return;
        const auto audio = co_await provider->previewAudio();
        // Audio with no valid sample rate or shorter than half a second is skipped.
        if (!(audio.sampleRate > 0 && audio.duration() >= minimumPreviewSeconds) || !stillRecording())
            co_return;
        std::string recognized;
        try {
            auto recognizer = session.recognizer_;
            recognized = co_await recognizer->transcribe(audio);
        } catch (...) {
            // Recognition errors are dropped here, so the session keeps recording.
            co_return; // a preview never fails the session
        }
        // A result that arrives after the recording stopped is discarded rather than shown.
        if (stillRecording())
            session.setField(&DictationSnapshot::liveTranscript, text::trimmed(recognized));
    });
}

} // namespace lirra
