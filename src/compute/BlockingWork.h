#pragma once

#include <atomic>
#include <exception>
#include <latch>
#include <memory>
#include <optional>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace lirra::compute {

// Threads for blocking work (network transfers, opening model files), so that the caller's
// executor is never held up by them.
asio::thread_pool& blockingPool();

// Runs `work(cancelled)` on the blocking pool and resumes the caller on its own executor with
// the result or the exception. A cancellation of the awaiting coroutine sets `cancelled`;
// the work decides how soon to stop.
template <typename Result, typename Work>
asio::awaitable<Result> runBlocking(Work work)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto initiation = [cancelled](auto handler, Work work) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([cancelled](asio::cancellation_type type) {
                if (type != asio::cancellation_type::none)
                    cancelled->store(true);
            });
        }
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blockingPool(), [cancelled, work = std::move(work), handler = std::move(handler),
                                    guard = std::move(guard)]() mutable {
            std::exception_ptr error;
            std::optional<Result> value;
            try {
                value.emplace(work(*cancelled));
            } catch (...) {
                error = std::current_exception();
            }
            // The caller may resume, finish and destroy its executor's context as soon as the
            // handler has run: this thread's copies of the executor (dispatching makes some) must
            // be gone by then, and the work guard goes with the handler.
            auto handedOver = std::make_shared<std::latch>(1);
            {
                const auto executor = guard.get_executor();
                asio::post(executor, [handler = std::move(handler), guard = std::move(guard), error = std::move(error),
                                      value = std::move(value), handedOver]() mutable {
                    handedOver->wait();
                    asio::get_associated_cancellation_slot(handler).clear();
                    handler(error, std::move(value));
                });
            }
            handedOver->count_down();
        });
    };
    std::optional<Result> result = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                                 void(std::exception_ptr, std::optional<Result>)>(
        initiation, asio::use_awaitable, std::move(work));
    co_return std::move(*result);
}

} // namespace lirra::compute
