#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace audrel::testing {

// Runs one operation on `io` until it ends (the manager under test may share `io`); rethrows its
// failure. With a signal, the operation is cancellable through it.
template <typename T>
T runOn(asio::io_context& io, asio::awaitable<T> operation, asio::cancellation_signal* cancel = nullptr)
{
    std::optional<T> result;
    std::exception_ptr failure;
    auto done = [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error)
            result.emplace(std::move(value));
    };
    if (cancel)
        asio::co_spawn(io, std::move(operation), asio::bind_cancellation_slot(cancel->slot(), done));
    else
        asio::co_spawn(io, std::move(operation), done);
    io.restart();
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline asio::awaitable<bool> completion(asio::awaitable<void> operation)
{
    co_await std::move(operation);
    co_return true;
}

inline void runOn(asio::io_context& io, asio::awaitable<void> operation)
{
    runOn(io, completion(std::move(operation)));
}

// The error an operation ends with; fails the test when it succeeds or throws another type.
template <typename Error, typename Operation>
std::optional<Error> errorOf(Operation&& operation)
{
    try {
        operation();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "ended with another error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the operation succeeded";
    return std::nullopt;
}

// "w1 w2 ... wN": the text of a recording whose frame f carries word f + 1.
inline std::string frameWords(int frames)
{
    std::string text;
    for (int f = 1; f <= frames; ++f)
        text += (f == 1 ? "w" : " w") + std::to_string(f);
    return text;
}

// Samples whose encoder frame f (1280 samples) all hold the value f + 1.
inline std::vector<float> frameNumberedSamples(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(i / 1280 + 1);
    return samples;
}

} // namespace audrel::testing
