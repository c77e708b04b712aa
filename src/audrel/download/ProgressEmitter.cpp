/*
 * Carries progress values from a long operation to one reader as an asynchronous stream.
 * ProgressEmitter owns the feeding end, a shared State, and runs ensureSession, report,
 * finishSession and failSession one at a time on its strand; ProgressStream::next is the reading
 * end. State holds either buffered values or one waiting reader, never both, and hands each value
 * or the end to that reader outside its mutex. A reader's stream keeps the State alive after the
 * emitter drops it.
 */
#include "audrel/download/ProgressEmitter.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

namespace audrel {

struct ProgressStream::State {
    using Delivery = std::function<void(std::exception_ptr, std::optional<double>)>;

    std::mutex mutex;
    std::deque<double> buffer;
    bool ended = false;
    std::exception_ptr error;
    Delivery waiting; // a reader waiting for the next value

    void send(double value)
    {
        Delivery reader;
        {
            std::lock_guard lock(mutex);
            // Values sent after the end are dropped.
            if (ended)
                return;
            if (!waiting) {
                buffer.push_back(value);
                return;
            }
            // The waiter is taken under the lock and called after it is released, since delivery
            // posts to the reader's executor.
            reader = std::exchange(waiting, nullptr);
        }
        reader(nullptr, value);
    }

    void end(std::exception_ptr failure)
    {
        Delivery reader;
        {
            std::lock_guard lock(mutex);
            if (ended)
                return;
            ended = true;
            error = failure;
            // Without a waiting reader the error is kept for next to throw; with one it is handed
            // over and cleared, so it is thrown only once.
            if (!waiting)
                return;
            reader = std::exchange(waiting, nullptr);
            failure = std::exchange(error, nullptr);
        }
        reader(failure, std::nullopt);
    }
};

asio::awaitable<std::optional<double>> ProgressStream::next()
{
    auto state = state_;
    auto initiation = [state](auto handler) {
        using Handler = decltype(handler);
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // The handler and its work guard are shared so the delivery function, a copyable
        // std::function, can hold a move-only completion handler.
        auto shared = std::make_shared<std::pair<std::optional<Handler>, decltype(work)>>(std::move(handler), std::move(work));
        // Readers resume on their own executor, never inside the sender's call. The work guard
        // is released only once post has returned, so the reader's io_context outlives it.
        State::Delivery deliver = [shared](std::exception_ptr error, std::optional<double> value) {
            auto executor = shared->second.get_executor();
            asio::post(executor, [handler = std::move(*shared->first), error = std::move(error), value]() mutable { handler(error, value); });
            shared->second.reset();
        };
        std::unique_lock lock(state->mutex);
        if (!state->buffer.empty()) {
            const double value = state->buffer.front();
            state->buffer.pop_front();
            lock.unlock();
            deliver(nullptr, value);
        } else if (state->ended) {
            std::exception_ptr error = std::exchange(state->error, nullptr);
            lock.unlock();
            deliver(error, std::nullopt);
        } else {
            state->waiting = std::move(deliver);
        }
    };
    // With use_awaitable an error passed to the handler is rethrown in the awaiting coroutine, and
    // a value resumes it with that value.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<double>)>(
        initiation, asio::use_awaitable);
}

std::shared_ptr<ProgressEmitter> ProgressEmitter::make(asio::any_io_executor executor)
{
    return std::make_shared<ProgressEmitter>(std::move(executor));
}

ProgressEmitter::ProgressEmitter(asio::any_io_executor executor) : strand_(asio::make_strand(std::move(executor))) {}

ProgressEmitter::~ProgressEmitter()
{
    // Like a dropped feeding end: readers see the end instead of waiting for ever.
    if (continuation_)
        continuation_->end(nullptr);
}

template <typename Operation>
auto ProgressEmitter::onStrand(Operation operation)
{
    // The spawned coroutine holds shared_from_this, so the emitter must be owned by a shared_ptr,
    // as make provides, and it stays alive until the operation completes.
    return asio::co_spawn(
        strand_, [self = shared_from_this(), operation = std::move(operation)]() mutable { return operation(*self); },
        asio::use_awaitable);
}

asio::awaitable<std::shared_ptr<ProgressStream>> ProgressEmitter::ensureSession()
{
    return onStrand([](ProgressEmitter& emitter) -> asio::awaitable<std::shared_ptr<ProgressStream>> {
        // A second ensureSession during a session returns the same stream without sending another
        // 0.
        if (!emitter.streamStorage_) {
            emitter.continuation_ = std::make_shared<ProgressStream::State>();
            emitter.streamStorage_ = std::make_shared<ProgressStream>(emitter.continuation_);
            emitter.isActive_ = true;
            emitter.continuation_->send(0.0);
        }
        co_return emitter.streamStorage_;
    });
}

asio::awaitable<void> ProgressEmitter::report(double progress)
{
    return onStrand([progress](ProgressEmitter& emitter) -> asio::awaitable<void> {
        if (emitter.isActive_ && emitter.continuation_)
            emitter.continuation_->send(!(progress > 0) ? 0.0 : std::min(progress, 1.0));
        co_return;
    });
}

asio::awaitable<void> ProgressEmitter::finishSession()
{
    return onStrand([](ProgressEmitter& emitter) -> asio::awaitable<void> {
        // Without an active session nothing is sent, so a second finishSession sends no second 1.
        if (!emitter.isActive_)
            co_return;
        if (emitter.continuation_) {
            emitter.continuation_->send(1.0);
            emitter.continuation_->end(nullptr);
        }
        // Dropping both pointers lets the next ensureSession start a fresh stream; readers still
        // holding the old one read its remaining values and then the end.
        emitter.continuation_.reset();
        emitter.streamStorage_.reset();
        emitter.isActive_ = false;
    });
}

asio::awaitable<void> ProgressEmitter::failSession(std::exception_ptr error)
{
    return onStrand([error](ProgressEmitter& emitter) -> asio::awaitable<void> {
        // Runs whether or not a session is active; without one there is no stream, and only the
        // pointers and the flag are reset.
        if (emitter.continuation_)
            emitter.continuation_->end(error);
        emitter.continuation_.reset();
        emitter.streamStorage_.reset();
        emitter.isActive_ = false;
        co_return;
    });
}

} // namespace audrel
