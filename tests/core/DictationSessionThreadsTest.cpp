/*
 * Drives one DictationSession from two io_context threads at once. One coroutine runs 25
 * hold-to-talk dictations with live preview on, and a second polls snapshots, toggles cleanup and
 * calls prepare 200 times in parallel. The fakes get their answers up front: 400 preview clips,
 * one stop clip per dictation, and "words" for any transcription, so no dictation waits on a
 * missing answer. The main thread waits on a promise that the dictation coroutine's completion
 * handler sets, then drops the work guard, joins the threads and checks the totals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "SessionFakes.h"
#include "core/DictationSession.h"

using namespace lirra;
using namespace lirra::testing;

// Dictations, previews, progress from a foreign thread and idle-time calls, all on a
// two-thread pool: the session's strand must keep its state consistent (run under TSan).
TEST(DictationSessionThreadsTest, ManyDictationsOnAThreadPoolStayConsistent)
{
    asio::io_context io;
    // Keeps both io.run() calls from returning while no handler is queued; it is reset only after
    // the dictations finish, so the joins below can complete.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { io.run(); });

    auto recorder = std::make_shared<FakePreviewRecorder>(io.get_executor());
    auto recognizer = std::make_shared<FakeRecognizer>(io.get_executor());
    auto inserter = std::make_shared<FakeInserter>(io.get_executor());
    auto gate = UpdateActivityGate::make();
    recognizer->progressFromAnotherThread =
        std::vector{ModelPreparationProgress::downloading(0.3), ModelPreparationProgress::loading()};
    recognizer->transcribeCall.otherwise("words");
    constexpr int dictationCount = 25;
    // 400 preview answers against 25 short recordings, so repeated preview polls have audio to
    // read.
    for (int i = 0; i < 400; ++i)
        recorder->previewCall.answer(secondsOfAudio(0.6));
    for (int i = 0; i < dictationCount; ++i)
        recorder->stopCall.answer(secondsOfAudio(1));

    auto session = DictationSession::make(io.get_executor(), {recorder, recognizer, inserter, nullptr, gate},
                                          std::chrono::milliseconds(1));
    std::atomic<int> notifications{0};
    std::atomic<int> counted{0};
    std::promise<void> finished;

    auto dictations = [&]() -> asio::awaitable<void> {
        DictationSession::SnapshotObserver onSnapshot = [&](const DictationSnapshot&) { ++notifications; };
        DictationSession::DictationObserver onDictation = [&](const RecentDictation&) { ++counted; };
        co_await session->observe(onSnapshot);
        co_await session->observeDictations(onDictation);
        co_await session->setLivePreviewEnabled(true);
        co_await session->prepare();
        // The 3 ms pause between press and release lets preview polls and bystander calls
        // interleave with an active recording.
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int i = 0; i < dictationCount; ++i) {
            co_await session->handleShortcut(ShortcutEvent::pressed, RecordingMode::hold, DictationDelivery::insert, {});
            pause.expires_after(std::chrono::milliseconds(3));
            co_await pause.async_wait(asio::use_awaitable);
            co_await session->handleShortcut(ShortcutEvent::released, RecordingMode::hold, DictationDelivery::insert, {});
            co_await session->clearTranscript();
        }
    };
    auto bystander = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) {
            co_await session->snapshot();
            co_await session->setCleanupEnabled(i % 2 == 0);
            // The bystander's calls land in every phase of the dictations, so each of them is
            // exercised mid-recording and mid-transcription.
            co_await session->prepare(); // refused or a no-op while a dictation runs
        }
    };
    asio::co_spawn(io, bystander(), asio::detached);
    // Unlike the detached bystander, this handler forwards any exception into the promise, so
    // done.get() rethrows it on the main thread.
    asio::co_spawn(io, dictations(), [&](std::exception_ptr error) {
        if (error)
            finished.set_exception(error);
        else
            finished.set_value();
    });

    auto done = finished.get_future();
    // A 60-second bound turns a stuck session into a failed assertion rather than a hung run.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done.get();
    work.reset();
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(counted.load(), dictationCount);
    EXPECT_EQ(inserter->inserted.size(), static_cast<std::size_t>(dictationCount));
    // A peak of one concurrent transcription shows that previews and final transcriptions never
    // overlapped, even with two threads running handlers.
    EXPECT_EQ(recognizer->transcribeCall.mostInFlight(), 1);
    // More than four snapshot notifications per dictation are expected across the pressed,
    // preview, transcribing and finished states.
    EXPECT_GT(notifications.load(), dictationCount * 4);
    EXPECT_FALSE(gate->isBusy());
}
