/*
 * Implements the dictate command by driving a DictationSession headlessly on a thread pool. The
 * command line picks the model, the network policy and the input. The session is then built with
 * that recorder, a recognizer, and either the desktop's inserter or a PrintingInserter.
 * Observation, live preview and prepare all run before any shortcut event. Without --shortcut, one
 * press and one release bracket input.hold(), and the final snapshot decides between noSpeech,
 * failure and success; with --shortcut, control passes to runShortcutDictation.
 */
#include "cli/DictateCommand.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <asio/thread_pool.hpp>

#include "cli/CommandLine.h"
#include "cli/DictationInput.h"
#include "cli/ExitCode.h"
#include "cli/FilePlaybackRecorder.h"
#include "cli/HoldDuration.h"
#include "cli/ModelChoice.h"
#include "cli/ProgressDisplay.h"
#include "cli/RunToCompletion.h"
#include "cli/ShortcutDictation.h"
#include "core/DictationSession.h"
#include "core/DictationState.h"
#include "platform/DesktopBackend.h"
#include "speech/NetworkPolicyStart.h"

namespace lirra::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The live preview asks for a transcript of what has played so far once a second.
constexpr std::chrono::seconds previewInterval { 1 };
constexpr const char* shortcutFlag = "shortcut";

// Writes every phase change and every new live transcript to stderr, stamped with the time
// since the command started; the model's preparation as a progress display.
class SessionLog {
public:
    // The progress display animates only when err is a terminal. start_ is set here, so every
    // stamp counts from the log's creation.
    SessionLog(std::FILE* err, std::string subject)
        : err_(err)
        , progress_(err, ::isatty(::fileno(err)) == 1, std::move(subject))
    {
    }

    void operator()(const DictationSnapshot& snapshot)
    {
        // The mutex serialises snapshots, keeping the remembered phase and transcript in step with
        // the lines printed.
        std::lock_guard lock(mutex_);
        if (snapshot.phase == DictationPhase::preparing && snapshot.modelPreparation)
            progress_.update(*snapshot.modelPreparation);
        // The first snapshot always prints, because phase_ starts empty. The progress display is
        // finished before each phase line.
        if (snapshot.phase != phase_) {
            progress_.finish();
            phase_ = snapshot.phase;
            line(std::string(rawValue(snapshot.phase))
                + (snapshot.errorMessage ? ": " + *snapshot.errorMessage : std::string()));
        }
        // An empty live transcript never prints, and one equal to the last printed is skipped.
        if (!snapshot.liveTranscript.empty() && snapshot.liveTranscript != liveTranscript_) {
            liveTranscript_ = snapshot.liveTranscript;
            line("live: " + liveTranscript_);
        }
    }

private:
    void line(const std::string& text)
    {
        // For example, 2.5 s after the start a phase line reads "[  2.50 s] ready".
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        std::fprintf(err_, "[%6.2f s] %s\n", seconds, text.c_str());
        std::fflush(err_);
    }

    std::mutex mutex_;
    std::FILE* err_;
    ProgressDisplay progress_;
    Clock::time_point start_ = Clock::now();
    std::optional<DictationPhase> phase_;
    std::string liveTranscript_;
};

// Nothing heard ends as it does in transcribe, whether the session failed for it or went back to
// ready without inserting.
bool heardNothing(const DictationSnapshot& finished)
{
    // A session that did not fail heard nothing exactly when it has no insertion result.
    if (finished.phase != DictationPhase::failed)
        return !finished.insertionResult;
    const std::string message = finished.errorMessage.value_or("");
    // A failure counts as hearing nothing only when its message is exactly the noSpeech or noAudio
    // description. Any other message is treated as a real failure.
    return message == DictationError(DictationError::Reason::noSpeech).description()
        || message == DictationError(DictationError::Reason::noAudio).description();
}

} // namespace

int runDictate(const std::vector<std::string>& words, std::FILE* out, std::FILE* err)
{
    const CommandLine line(words,
        { .withValue = { DictationInput::audioOption, HoldDuration::secondsOption, ModelChoice::modelOption, ModelChoice::folderOption },
            .flags = { ModelChoice::offlineFlag, shortcutFlag } });
    if (!line.positional().empty())
        throw CommandFailure(ExitCode::usage, "dictate takes --audio FILE, or records from the microphone");
    // Only a dictation into other windows needs the desktop.
    const std::unique_ptr<platform::DesktopBackend> desktop = line.flag(shortcutFlag) ? platform::chooseDesktopBackend() : nullptr;
    if (desktop)
        requireDesktopAccess(*desktop);
    const ModelChoice choice = ModelChoice::from(line);
    // The network policy is set from --offline before the input and the recognizer are made.
    speech::startNetworkPolicy(line.flag(ModelChoice::offlineFlag));
    // Any --audio file is read here, so an unreadable file fails before the pool or the session
    // exists.
    const DictationInput input = DictationInput::from(line, err);
    const std::optional<std::string> audio = line.value(DictationInput::audioOption);

    asio::thread_pool pool;
    // The log is shared so that the observer's copies keep it alive for as long as the session
    // holds them.
    const auto log = std::make_shared<SessionLog>(err, choice.subject());
    const auto session = DictationSession::make(pool.get_executor(),
        { .recorder = input.recorder,
            .recognizer = choice.recognizer(pool),
            .inserter = desktop ? desktop->makeInserter() : std::make_shared<PrintingInserter>(out),
            .cleaner = nullptr,
            .activityGate = UpdateActivityGate::make() },
        previewInterval);
    const DictationSession::SnapshotObserver observer = [log](const DictationSnapshot& snapshot) { (*log)(snapshot); };
    // Preview and observation are switched on before prepare, so the model's preparation progress
    // already reaches the log.
    runToCompletion(pool, session->setLivePreviewEnabled(true));
    runToCompletion(pool, session->observe(observer));

    runToCompletion(pool, session->prepare());
    // Any phase other than ready after prepare ends with modelUnavailable and the session's
    // message.
    if (const DictationSnapshot prepared = runToCompletion(pool, session->snapshot()); prepared.phase != DictationPhase::ready)
        throw CommandFailure(ExitCode::modelUnavailable, "cannot prepare " + choice.subject() + ": "
                + prepared.errorMessage.value_or("the model did not load"));

    if (desktop)
        return runShortcutDictation(pool, *session, *desktop, out, err);
    const DictationContext context { .appName = "lirra-cli" };
    // Each runToCompletion waits until the session has handled the event. The release is sent only
    // when input.hold() returns, so the recording lasts exactly the hold.
    runToCompletion(pool, session->handleShortcut(ShortcutEvent::pressed, RecordingMode::hold, DictationDelivery::insert, context));
    input.hold();
    runToCompletion(pool, session->handleShortcut(ShortcutEvent::released, RecordingMode::hold, DictationDelivery::insert, context));

    const DictationSnapshot finished = runToCompletion(pool, session->snapshot());
    // The noSpeech message names the file when --audio was given.
    if (heardNothing(finished))
        throw CommandFailure(ExitCode::noSpeech, audio ? "no speech found in " + *audio : "no speech heard from the microphone");
    // Any other failed phase exits with failure. A session back at ready after inserting is
    // success.
    if (finished.phase == DictationPhase::failed)
        throw CommandFailure(ExitCode::failure, finished.errorMessage.value_or("the dictation failed"));
    return 0;
}

} // namespace lirra::cli
