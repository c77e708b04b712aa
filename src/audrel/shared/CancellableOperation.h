#pragma once

#include <exception>
#include <memory>
#include <stop_token>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>

namespace audrel {

// Runs `operation(stopToken)`, an awaitable, on `executor` and resumes the caller on its own
// executor with the result or the failure. Cancelling the awaiting coroutine requests the stop
// at once, on the cancelling thread: the operation's synchronous work (predictions that hold
// an engine's strand) sees it at its next check. co_spawn's own forwarding would queue the
// signal behind that work on the strand.
template <typename Result, typename Executor, typename Operation>
asio::awaitable<Result> runCancellable(Executor executor, Operation operation)
{
    auto initiation = [](auto handler, Executor executor, Operation operation) {
        auto stop = std::make_shared<std::stop_source>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([stop](asio::cancellation_type type) {
                if (type != asio::cancellation_type::none)
                    stop->request_stop();
            });
        }
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        auto complete = [handler = std::move(handler), guard = std::move(guard)](
                            std::exception_ptr error, Result result) mutable {
            auto callerExecutor = guard.get_executor();
            asio::dispatch(callerExecutor,
                [handler = std::move(handler), error = std::move(error), result = std::move(result)]() mutable {
                    asio::get_associated_cancellation_slot(handler).clear();
                    std::move(handler)(error, std::move(result));
                });
            // Held until dispatch has returned: the caller's io_context may stop once idle.
            guard.reset();
        };
        asio::co_spawn(executor, operation(stop->get_token()), std::move(complete));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
        initiation, asio::use_awaitable, std::move(executor), std::move(operation));
}

} // namespace audrel
