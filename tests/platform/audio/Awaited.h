#pragma once

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace lirra::testing {

// Runs an asynchronous operation on a thread of its own and answers its result (or throws).
template <typename T>
T awaited(asio::awaitable<T> operation)
{
    asio::thread_pool thread(1);
    auto result = asio::co_spawn(thread, std::move(operation), asio::use_future);
    // The answer is ready a moment before the operation has wound down on the thread.
    thread.join();
    return result.get();
}

} // namespace lirra::testing
