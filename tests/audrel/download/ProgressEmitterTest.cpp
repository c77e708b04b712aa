/*
 * Tests the progress emitter by driving its coroutines on one io_context and reading its streams
 * with readAll. Each run helper spawns one operation, steps the context until that operation
 * completes, then polls, so a detached reader catches up on every value posted so far. The tests
 * show that a session opens with 0 and clamps reports into 0..1. They also show that it ends with
 * 1 on finish or with the error on failure, and that reports outside a session are dropped.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <stdexcept>
#include <vector>

#include "DownloadTestSupport.h"
#include "audrel/download/ProgressEmitter.h"

namespace audrel {
namespace {

// Everything a reader sees until the stream ends; a failure is recorded as -1 and its text.
struct Seen {
    std::vector<double> values;
    std::string failure;
};

// An empty optional from next ends the loop, and so does an exception, which leaves its text in
// failure and keeps the values read before it.
asio::awaitable<void> readAll(std::shared_ptr<ProgressStream> stream, Seen* seen)
{
    try {
        while (auto value = co_await stream->next())
            seen->values.push_back(*value);
    } catch (const std::exception& error) {
        seen->failure = error.what();
    }
}

class ProgressEmitterTest : public ::testing::Test {
protected:
    // Runs the operation to its end, then whatever else is ready (a waiting reader keeps the
    // io_context busy, so it is never run until empty).
    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
        // The handler writes locals captured by reference; settle does not return until done is
        // set, so they outlive the handler's run.
        asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
            failure = error;
            if (!error)
                result = std::move(value);
            done = true;
        });
        settle(done);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }

    void run(asio::awaitable<void> operation)
    {
        std::exception_ptr failure;
        bool done = false;
        asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error) {
            failure = error;
            done = true;
        });
        settle(done);
        if (failure)
            std::rethrow_exception(failure);
    }

    void settle(const bool& done)
    {
        // restart clears a stopped state left by an earlier call; without it run_one would return
        // at once and the loop would never see done.
        io.restart();
        while (!done)
            io.run_one();
        io.poll();
    }

    asio::io_context io;
    std::shared_ptr<ProgressEmitter> emitter = ProgressEmitter::make(io.get_executor());
};

TEST_F(ProgressEmitterTest, AReaderSeesZeroTheClampedValuesOneAndTheEnd)
{
    run(emitter->finishSession()); // nothing to finish
    run(emitter->report(0.3));     // no session: dropped
    const auto stream = run(emitter->ensureSession());
    EXPECT_EQ(run(emitter->ensureSession()), stream);
    Seen seen;
    asio::co_spawn(io, readAll(stream, &seen), asio::detached);
    for (double value : {-0.5, 0.25, 0.75, 1.5})
        run(emitter->report(value));
    run(emitter->finishSession());

    // The first 0 opens the session, -0.5 clamps to 0, 1.5 clamps to 1, and finishing adds the
    // last 1.
    EXPECT_EQ(seen.values, (std::vector<double>{0.0, 0.0, 0.25, 0.75, 1.0, 1.0}));
    EXPECT_EQ(seen.failure, "");

    const auto next = run(emitter->ensureSession());
    EXPECT_NE(next, stream);
    Seen second;
    asio::co_spawn(io, readAll(next, &second), asio::detached);
    run(emitter->finishSession());
    EXPECT_EQ(second.values, (std::vector<double>{0.0, 1.0}));
}

TEST_F(ProgressEmitterTest, AFailedSessionEndsItsStreamWithTheError)
{
    const auto stream = run(emitter->ensureSession());
    run(emitter->report(0.4));
    run(emitter->failSession(std::make_exception_ptr(std::runtime_error("decoding failed"))));
    run(emitter->report(0.9)); // after the end: dropped

    Seen seen;
    // The reader starts only after the failure, yet still receives the values sent before it, then
    // the error.
    run(readAll(stream, &seen));
    EXPECT_EQ(seen.values, (std::vector<double>{0.0, 0.4}));
    EXPECT_EQ(seen.failure, "decoding failed");

    Seen fresh;
    const auto next = run(emitter->ensureSession());
    run(emitter->finishSession());
    run(readAll(next, &fresh));
    EXPECT_EQ(fresh.values, (std::vector<double>{0.0, 1.0}));
}

} // namespace
} // namespace audrel
