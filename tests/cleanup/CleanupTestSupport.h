#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupModelError.h"

namespace lirra::cleanup::testing {

// A clock the test moves: it counts its readings (one for the deadline, then one before every
// prompt chunk and every answer batch) and can jump or act at a given reading.
struct ScriptedClock {
    int readings = 0;
    int jumpAt = 0;                 // from this reading on, time is far past any deadline
    std::function<void()> onReading; // called with every reading (after counting)
    BootClock::time_point start = BootClock::now();

    CleanupEngine::Clock clock()
    {
        return [this] {
            ++readings;
            if (onReading)
                onReading();
            return jumpAt > 0 && readings >= jumpAt ? start + std::chrono::hours(1) : start;
        };
    }
};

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
