/*
 * Provides a gtest fixture that builds one DictationSession over the fakes and drives it by hand
 * on a single io_context. Tests act through press, release, prepareReady and dictate. Each of
 * these spawns a session coroutine and polls until nothing more is ready. Tests then read the
 * recorded snapshots and dictations, or a fresh snapshot from current. Timers fire only inside
 * runUntil, so a test decides when timed steps happen.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "SessionFakes.h"
#include "core/DictationSession.h"

namespace lirra::testing {

// One session over scripted collaborators, driven on a single-threaded io_context so every
// interleaving a test sets up happens exactly as written.
class SessionHarness : public ::testing::Test {
protected:
    // io is declared first, so it is constructed before the members whose initialisers take its
    // executor; moving it below them would hand out the executor of an unconstructed context.
    explicit SessionHarness(bool withPreview = true)
        : recorder(withPreview ? std::make_shared<FakePreviewRecorder>(io.get_executor())
                               : std::make_shared<FakeRecorder>(io.get_executor())),
          recognizer(std::make_shared<FakeRecognizer>(io.get_executor())),
          inserter(std::make_shared<FakeInserter>(io.get_executor())),
          cleaner(std::make_shared<FakeCleaner>(io.get_executor())),
          gate(UpdateActivityGate::make()),
          session(DictationSession::make(io.get_executor(), {recorder, recognizer, inserter, cleaner, gate},
                                         std::chrono::milliseconds(5)))
    {
        // Both observers are registered before any test step. snapshots is cleared afterwards so
        // tests see only snapshots caused by their own steps; dictations is left as it is.
        run(session->observe([this](const DictationSnapshot& snapshot) { snapshots.push_back(snapshot); }));
        run(session->observeDictations([this](const RecentDictation& dictation) { dictations.push_back(dictation); }));
        snapshots.clear();
    }

    // Starts an operation and runs everything that is ready, without waiting for timers.
    void run(asio::awaitable<void> operation)
    {
        // Errors escaping the operation are rethrown from the completion handler, so they surface
        // out of poll in the test instead of being lost.
        asio::co_spawn(io, std::move(operation), [](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
        });
        settle();
    }

    template <typename T>
    T result(asio::awaitable<T> operation)
    {
        std::optional<T> answer;
        // The handler writes into a local, so the result must arrive before settle returns. A held
        // operation leaves it empty, fails the expectation and yields T{}, which needs T to be
        // default-constructible.
        asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
            if (error)
                std::rethrow_exception(error);
            answer = std::move(value);
        });
        settle();
        EXPECT_TRUE(answer.has_value()) << "operation did not finish";
        return answer.value_or(T{});
    }

    void settle()
    {
        // restart is needed because a context that ran out of work stays stopped, and poll would
        // then do nothing.
        io.restart();
        // poll runs only handlers that are ready now, so timers not yet due stay pending; the loop
        // repeats until a pass runs none.
        while (io.poll() > 0) {
        }
    }

    // Runs the io_context, timers included, until the condition holds; fails after 5 seconds.
    template <typename Condition>
    void runUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        io.restart();
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            io.run_one_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(condition()) << "condition not reached within 5 seconds";
    }

    DictationSnapshot current() { return result(session->snapshot()); }
    DictationPhase phase() { return current().phase; }

    // Collapses runs of the same phase, so A, A, B, A becomes A, B, A; repeated snapshots within
    // one phase do not show.
    std::vector<DictationPhase> phases() const
    {
        std::vector<DictationPhase> seen;
        for (const auto& snapshot : snapshots)
            if (seen.empty() || seen.back() != snapshot.phase)
                seen.push_back(snapshot.phase);
        return seen;
    }

    void press(RecordingMode mode = RecordingMode::hold, DictationDelivery delivery = DictationDelivery::insert,
               DictationContext context = {"Editor", "org.example.Editor", false})
    {
        // Defaults to a hold-mode press that inserts, with an Editor context.
        run(session->handleShortcut(ShortcutEvent::pressed, mode, delivery, context));
    }

    void release(RecordingMode mode = RecordingMode::hold)
    {
        // A release carries no delivery choice or context of its own; it always sends insert and
        // an empty context.
        run(session->handleShortcut(ShortcutEvent::released, mode, DictationDelivery::insert, {}));
    }

    void prepareReady()
    {
        run(session->prepare());
        // ASSERT in a void helper only leaves the helper, so the calling test keeps running after
        // a failure here unless it checks for one.
        ASSERT_EQ(phase(), DictationPhase::ready);
        snapshots.clear();
    }

    // A whole hold-mode dictation whose recognizer answers `text`.
    void dictate(const std::string& text, double seconds = 1.0)
    {
        // Answers are queued before press so the stop and transcribe calls find them. Cleaner and
        // inserter answer with their fallbacks unless scripted.
        recorder->stopCall.answer(secondsOfAudio(seconds));
        recognizer->transcribeCall.answer(text);
        press();
        release();
    }

    asio::io_context io;
    std::shared_ptr<FakeRecorder> recorder;
    std::shared_ptr<FakeRecognizer> recognizer;
    std::shared_ptr<FakeInserter> inserter;
    std::shared_ptr<FakeCleaner> cleaner;
    std::shared_ptr<UpdateActivityGate> gate;
    std::shared_ptr<DictationSession> session;
    std::vector<DictationSnapshot> snapshots;
    std::vector<RecentDictation> dictations;
};

} // namespace lirra::testing
