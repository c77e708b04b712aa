#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "core/BootClock.h"
#include "core/DictationContext.h"
#include "core/DictationDelivery.h"
#include "core/DictationDependencies.h"
#include "core/DictationState.h"
#include "core/RecentDictation.h"
#include "core/UpdateActivityGate.h"

namespace lirra {

class LivePreviewTask;

// The state machine that takes one dictation from the shortcut press to the delivered text.
// Its operations run one at a time on its own strand and are reentrant at their waits: a call
// that arrives while an operation waits for a collaborator runs in that gap, and every step
// that resumes after a wait re-checks the state it depends on.
class DictationSession : public std::enable_shared_from_this<DictationSession> {
public:
    using SnapshotObserver = std::function<void(const DictationSnapshot&)>;
    using DictationObserver = std::function<void(const RecentDictation&)>;

    struct Collaborators {
        std::shared_ptr<AudioRecording> recorder;
        std::shared_ptr<SpeechRecognizing> recognizer;
        std::shared_ptr<TextInserting> inserter;
        std::shared_ptr<TextCleaning> cleaner; // may be absent
        std::shared_ptr<UpdateActivityGate> activityGate;
    };

    static std::shared_ptr<DictationSession> make(asio::any_io_executor executor, Collaborators collaborators,
                                                  BootClock::duration previewInterval);

    asio::awaitable<DictationSnapshot> snapshot();
    asio::awaitable<void> setCleanupEnabled(bool enabled);
    asio::awaitable<void> setLivePreviewEnabled(bool enabled);
    // Replaces the observer and, when one is given, calls it at once with the current snapshot.
    asio::awaitable<void> observe(SnapshotObserver observer);
    asio::awaitable<void> observeDictations(DictationObserver observer);

    asio::awaitable<void> prepare();
    asio::awaitable<void> recover();
    asio::awaitable<bool> useRecognizer(std::shared_ptr<SpeechRecognizing> recognizer, bool prepareImmediately);

    asio::awaitable<void> handleShortcut(ShortcutEvent event, RecordingMode mode, DictationDelivery delivery,
                                         DictationContext context);
    asio::awaitable<void> startRecording(DictationDelivery delivery, DictationContext context);
    asio::awaitable<void> stopAndTranscribe();
    asio::awaitable<void> clearTranscript();

    DictationSession(asio::any_io_executor executor, Collaborators collaborators, BootClock::duration previewInterval);
    ~DictationSession();

private:
    friend class LivePreviewTask;
    class ProgressQueue;

    template <typename Operation>
    auto onStrand(Operation operation);

    asio::awaitable<void> prepareOnStrand();
    asio::awaitable<void> startRecordingOnStrand(DictationDelivery delivery, DictationContext context);
    asio::awaitable<void> stopAndTranscribeOnStrand();
    asio::awaitable<void> finishRecording();
    asio::awaitable<std::optional<std::string>> cleanedText(const std::string& transcript);
    asio::awaitable<void> deliver(const std::string& finalText, double recordingSeconds);
    // Entered by the live preview loop once per tick.
    asio::awaitable<void> updateLivePreview(std::shared_ptr<AudioPreviewProviding> provider,
                                            std::shared_ptr<LivePreviewTask> task);

    void beginLivePreview();
    void endRecordingLease();
    void fail(std::exception_ptr error, std::optional<std::string> preserving);
    void applyProgress(ModelPreparationProgress progress);

    DictationSnapshot keepingTranscripts(DictationPhase phase) const;
    DictationSnapshot withFinalText(DictationPhase phase, const std::string& finalText,
                                    std::optional<TextInsertionResult> result) const;
    void notify();
    void publish(DictationSnapshot snapshot);
    template <typename Field, typename Value>
    void setField(Field DictationSnapshot::*field, Value value);

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;

    std::shared_ptr<AudioRecording> recorder_;
    std::shared_ptr<SpeechRecognizing> recognizer_;
    std::shared_ptr<TextInserting> inserter_;
    std::shared_ptr<TextCleaning> cleaner_;
    std::shared_ptr<UpdateActivityGate> activityGate_;
    BootClock::duration previewInterval_;

    std::unique_ptr<UpdateActivityGate::Lease> recordingLease_;
    bool cleanupEnabled_ = false;
    bool cleanupForRecording_ = false;
    bool livePreviewEnabled_ = false;
    std::shared_ptr<LivePreviewTask> previewTask_;
    SnapshotObserver observer_;
    DictationObserver onDictation_;
    bool stopRequestedDuringStart_ = false;
    bool modelIsPrepared_ = false;
    bool preparationInFlight_ = false;
    DictationDelivery delivery_ = DictationDelivery::insert;
    DictationContext context_;
    DictationSnapshot snapshot_ = DictationSnapshot::initial();
};

} // namespace lirra
