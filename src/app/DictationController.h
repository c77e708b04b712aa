#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "app/RecordingIndicator.h"
#include "core/DictationContext.h"
#include "core/DictationPreferences.h"
#include "core/DictationReadiness.h"
#include "core/DictationSession.h"
#include "core/OnboardingStep.h"
#include "core/SetupProgress.h"
#include "core/ShortcutCheck.h"
#include "core/UpdateActivityGate.h"
#include "log/Logger.h"
#include "platform/DictationHotkey.h"

namespace lirra::app {

// Turns shortcut edges into dictations: it owns the session, plays the cues, drives the
// recording indicator, follows the setup's shortcut test and practice, and hands finished
// dictations on to be recorded. Free of Qt: it lives on one owner thread, which `post` reaches
// from any other, and it never waits; a key press reads the readiness it is given and probes
// nothing.
class DictationController {
public:
    // Hands work to the owner thread, in order; callable from any thread.
    using Post = std::function<void(std::function<void()>)>;

    struct Services {
        asio::any_io_executor executor;
        std::shared_ptr<platform::DictationHotkey> hotkey;
        std::shared_ptr<RecordingIndicator> indicator;
        // Plays a sound at once, stopping the one before; `none` only stops.
        std::function<void(RecordingSound)> playSound;
        std::function<DictationContext()> frontmostApplication;
        // The microphone; its level callback may be called from any thread.
        std::function<std::shared_ptr<AudioRecording>(std::function<void(float)> onLevel)> makeRecorder;
        std::shared_ptr<SpeechRecognizing> recognizer;
        std::shared_ptr<TextInserting> inserter;
        std::shared_ptr<TextCleaning> cleaner;
        std::shared_ptr<UpdateActivityGate> activityGate;
        // What stands in the way of a dictation, as last seen; must answer at once.
        std::function<DictationReadiness()> readiness;
        Post post;
    };

    // What the owner hears about; each runs on the owner thread.
    struct Observers {
        // The snapshot, the practice or the shortcut test changed.
        std::function<void()> changed;
        std::function<void(float)> level;
        // A finished dictation, to be counted and kept.
        std::function<void(const RecentDictation&)> finished;
        // A press that the readiness refused: the owner shows what is missing.
        std::function<void()> refused;
    };

    static constexpr std::chrono::milliseconds previewInterval { 1500 };
    // Quieter than this is not yet a sign that the microphone hears the user.
    static constexpr float audioDetectionThreshold = 0.005F;

    DictationController(Services services, DictationPreferences preferences);
    ~DictationController();
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    void setObservers(Observers observers) { observers_ = std::move(observers); }

    // Connects the shortcut and the session once; `prepareNow` prepares the model at once.
    void start(bool prepareNow);

    const std::shared_ptr<DictationSession>& session() const { return session_; }
    const DictationSnapshot& snapshot() const { return snapshot_; }
    const SetupProgress& practice() const { return practice_; }
    const ShortcutCheck& shortcutCheck() const { return shortcutCheck_; }
    float audioLevel() const { return audioLevel_; }
    bool recording() const;

    // What the owner decides and the edges depend on.
    void setPreferences(const DictationPreferences& preferences) { preferences_ = preferences; }
    void setSetup(bool completed, OnboardingStep step);
    // While the model changes or a shortcut is being captured, edges are ignored.
    void setPaused(bool paused) { paused_ = paused; }
    void setSettingsPresented(bool presented) { settingsPresented_ = presented; }
    void resetShortcutCheck();
    void resetPractice();
    void confirmPractice();
    // A snapshot the owner read itself, newer than the last one observed.
    void adoptSnapshot(const DictationSnapshot& snapshot);

    // A shortcut edge, on the owner thread.
    void handleShortcutEdge(ShortcutEvent edge);
    // A level from the recorder, on the owner thread.
    void receiveLevel(float level);

    // Calls into the session as a task; `then` runs on the owner thread afterwards.
    void run(asio::awaitable<void> operation, std::function<void()> then = {});
    void startRecording();

private:
    void checkKey(ShortcutEvent edge);
    void receiveSnapshot(const DictationSnapshot& snapshot);
    void notifyChanged() const;
    DictationContext currentContext() const;

    // Reaches the controller on the owner thread from any other; copied into what other
    // threads call, it never touches the controller there, which may be gone by then.
    struct Hop {
        Post post;
        std::weak_ptr<DictationController*> self;
        void operator()(std::function<void(DictationController&)> work) const;
    };
    Hop hop() const { return { services_.post, self_ }; }

    Services services_;
    log::Logger logger_;
    std::shared_ptr<DictationController*> self_;
    std::shared_ptr<DictationSession> session_;
    Observers observers_;
    DictationPreferences preferences_;
    DictationSnapshot snapshot_ = DictationSnapshot::initial();
    SetupProgress practice_;
    ShortcutCheck shortcutCheck_;
    float audioLevel_ = 0;
    bool setupCompleted_ = false;
    OnboardingStep onboardingStep_ = OnboardingStep::welcome;
    bool paused_ = false;
    bool settingsPresented_ = false;
    bool awaitingFirstBuffer_ = false;
    bool started_ = false;
};

} // namespace lirra::app
