/*
 * Runs the shortcut-driven dictation loop. The hotkey listener pushes edges into an EdgeQueue from
 * its own thread; the command's thread takes them one at a time, notes the focused application on
 * each press, and waits for the session to handle each edge before taking the next. Signals only
 * set a flag, which the loop checks at least every 100 ms, and every finished dictation's text is
 * printed through the observer registered first.
 */
#include "cli/ShortcutDictation.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <optional>

#include "cli/ExitCode.h"
#include "cli/RunToCompletion.h"
#include "platform/PreferencesStore.h"

namespace lirra::cli {

namespace {

// Written only by the signal handler and read by the loop; volatile sig_atomic_t makes that access
// well defined from a handler.
volatile std::sig_atomic_t interrupted = 0;

// How often the wait for the next edge looks for an interruption.
constexpr std::chrono::milliseconds interruptionCheck { 100 };

// Edges from the listener's thread, taken one at a time by the command's thread.
class EdgeQueue {
public:
    void push(ShortcutEvent edge)
    {
        {
            std::lock_guard lock(mutex_);
            edges_.push_back(edge);
        }
        ready_.notify_one();
    }

    std::optional<ShortcutEvent> next(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        // Returns nothing after `limit` with an empty queue, so the caller can look at the
        // interruption flag and wait again.
        if (!ready_.wait_for(lock, limit, [this] { return !edges_.empty(); }))
            return std::nullopt;
        const ShortcutEvent edge = edges_.front();
        edges_.pop_front();
        return edge;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ShortcutEvent> edges_;
};

// Ctrl+C and SIGTERM end the loop instead of the process, for as long as it runs.
class InterruptionCatcher {
public:
    InterruptionCatcher()
    {
        // Reset so an interruption from an earlier run does not end this one at once; the previous
        // handlers are saved for the destructor to restore.
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { interrupted = 1; };
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInterrupt_);
        sigaction(SIGTERM, &action, &previousTerminate_);
    }
    ~InterruptionCatcher()
    {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
    }

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

} // namespace

void requireDesktopAccess(platform::DesktopBackend& desktop)
{
    // Relies on `message` being set whenever `trusted` is false.
    if (const auto access = desktop.accessibility(); !access.trusted)
        throw CommandFailure(ExitCode::failure, *access.message);
}

int runShortcutDictation(asio::thread_pool& pool, DictationSession& session, platform::DesktopBackend& desktop, std::FILE* out,
                         std::FILE* err)
{
    const DictationPreferences preferences = platform::PreferencesStore().load();

    const DictationSession::DictationObserver print = [out](const RecentDictation& dictation) {
        std::fprintf(out, "%s\n", dictation.text.c_str());
        std::fflush(out);
    };
    // The observer is registered before the hotkey starts, so no dictation finishes unprinted.
    runToCompletion(pool, session.observeDictations(print));

    const InterruptionCatcher catcher;
    EdgeQueue edges;
    const std::shared_ptr<platform::DictationHotkey> hotkey = desktop.makeHotkey();
    hotkey->setOnEvent([&edges](ShortcutEvent edge) { edges.push(edge); });
    if (!hotkey->start(preferences.shortcut))
        throw CommandFailure(ExitCode::failure, "cannot listen for " + preferences.shortcut.displayName() + " ("
                + hotkey->lastFailure().value_or("see the journal: journalctl SYSLOG_IDENTIFIER=app.lirra.Lirra.dev") + ")");
    std::fprintf(err, "%s %s to dictate into the focused window; Ctrl+C ends.\n",
        preferences.recordingMode == RecordingMode::hold ? "Hold" : "Press", preferences.shortcut.displayName().c_str());
    std::fflush(err);

    DictationContext context;
    while (!interrupted) {
        const std::optional<ShortcutEvent> edge = edges.next(interruptionCheck);
        if (!edge)
            continue;
        std::fprintf(err, "Shortcut edge: %s\n", toString(*edge).data());
        if (*edge == ShortcutEvent::pressed)
            context = desktop.frontmostApplication();
        runToCompletion(pool, session.handleShortcut(*edge, preferences.recordingMode, DictationDelivery::insert, context));
    }
    hotkey->stop();
    return 0;
}

} // namespace lirra::cli
