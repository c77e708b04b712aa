#pragma once

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace lirra::cli {

// A command is a plain sequence of steps: each asynchronous operation runs on the pool and the
// command waits for its result (or its exception) before going on.
template <typename T>
T runToCompletion(asio::thread_pool& pool, asio::awaitable<T> operation)
{
    return asio::co_spawn(pool, std::move(operation), asio::use_future).get();
}

} // namespace lirra::cli
