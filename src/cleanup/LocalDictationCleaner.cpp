/*
 * Puts a CleanupEngine behind a strand: load, unload and clean each spawn a coroutine on strand_
 * and the caller awaits it, so engine_ is touched only there and one operation runs at a time.
 * clean filters text before it reaches the engine, and cancellation of the awaiting coroutine
 * reaches the generation through StopOnCancel's stop token.
 */
#include "cleanup/LocalDictationCleaner.h"

#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "cleanup/CleanupModelError.h"
#include "cleanup/LanguageGate.h"
#include "cleanup/StopOnCancel.h"
#include "core/CleanupValidation.h"

namespace lirra::cleanup {

namespace {

// Reports a stop as asio's operation_aborted, the error a cancelled asio operation gives.
void throwIfStopped(const std::stop_token& cancellation)
{
    if (cancellation.stop_requested())
        throw std::system_error(asio::error::operation_aborted);
}

} // namespace

std::shared_ptr<LocalDictationCleaner> LocalDictationCleaner::make(asio::any_io_executor executor,
                                                                   BootClock::duration timeLimit,
                                                                   CleanupEngine::Clock clock)
{
    return std::make_shared<LocalDictationCleaner>(std::move(executor), timeLimit, std::move(clock));
}

LocalDictationCleaner::LocalDictationCleaner(asio::any_io_executor executor, BootClock::duration timeLimit,
                                             CleanupEngine::Clock clock)
    : strand_(asio::make_strand(executor)), timeLimit_(timeLimit), clock_(std::move(clock))
{
}

asio::awaitable<void> LocalDictationCleaner::load(std::filesystem::path modelPath)
{
    // shared_from_this keeps the cleaner alive until the spawned operation ends, so the object
    // must be owned by a shared_ptr, as make does.
    auto operation = [self = shared_from_this(), modelPath = std::move(modelPath)]() -> asio::awaitable<void> {
        const StopOnCancel stop(co_await asio::this_coro::cancellation_state);
        // The engine's construction is not interrupted; a stop that arrives during it leaves
        // engine_ set and is thrown by the second check.
        throwIfStopped(stop.token());
        if (!self->engine_)
            self->engine_ = std::make_unique<CleanupEngine>(modelPath, self->clock_);
        throwIfStopped(stop.token());
    };
    return asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
}

asio::awaitable<void> LocalDictationCleaner::unload()
{
    auto operation = [self = shared_from_this()]() -> asio::awaitable<void> {
        self->engine_.reset();
        co_return;
    };
    return asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
}

asio::awaitable<std::string> LocalDictationCleaner::clean(std::string text)
{
    auto operation = [self = shared_from_this(), text = std::move(text)]() -> asio::awaitable<std::string> {
        // Refused or non-English text returns unchanged before engine_ is looked at, so it needs
        // no loaded model.
        if (!CleanupValidation::canProcess(text))
            co_return text;
        // The gate decides on the words without hesitation sounds; the model sees the text itself.
        if (!LanguageGate::isEnglish(LanguageGate::withoutFillers(text)))
            co_return text;
        if (!self->engine_)
            throw CleanupModelError::unavailable();
        // The engine polls this token while it generates and also stops at timeLimit_.
        const StopOnCancel stop(co_await asio::this_coro::cancellation_state);
        co_return self->engine_->generate(text, self->timeLimit_, stop.token());
    };
    return asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
}

} // namespace lirra::cleanup
