#pragma once

#include <exception>
#include <functional>
#include <future>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "cleanup/CleanupModelError.h"

namespace lirra::cleanup::testing {

// Runs `operation` to its end on `io`, bound to `cancellation`; its exception is rethrown here.
template <typename T>
T runToEnd(asio::io_context& io, asio::awaitable<T> operation, asio::cancellation_signal& cancellation)
{
    std::promise<T> result;
    auto done = [&result](std::exception_ptr error, auto... value) {
        if (error)
            result.set_exception(error);
        else
            result.set_value(value...);
    };
    asio::co_spawn(io, std::move(operation), asio::bind_cancellation_slot(cancellation.slot(), done));
    io.restart();
    io.run();
    return result.get_future().get();
}

// The kind of CleanupModelError that `operation` fails with; a test failure when it does not.
inline CleanupModelError::Kind failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const CleanupModelError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CleanupModelError";
    return CleanupModelError::Kind::missing;
}

} // namespace lirra::cleanup::testing
