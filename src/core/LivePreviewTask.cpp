/*
 * Runs the periodic live-preview loop for one recording. start() spawns run() on the task's
 * strand; each tick sleeps for the interval and then enters the session to refresh the preview.
 * cancel() or the session going away ends the loop. When run() returns, for any reason, the
 * completion handler puts one value on a channel that ended() waits on.
 */
#include "core/LivePreviewTask.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "core/DictationSession.h"

namespace lirra {

LivePreviewTask::LivePreviewTask(asio::any_io_executor executor)
    : strand_(asio::make_strand(executor)), timer_(strand_), endedSignal_(executor, 1)
{
}

std::shared_ptr<LivePreviewTask> LivePreviewTask::start(asio::any_io_executor executor,
                                                        std::weak_ptr<DictationSession> session,
                                                        std::shared_ptr<AudioPreviewProviding> provider,
                                                        BootClock::duration interval)
{
    auto task = std::make_shared<LivePreviewTask>(executor);
    asio::co_spawn(task->strand_, task->run(std::move(session), std::move(provider), interval),
                   [task](std::exception_ptr) { task->endedSignal_.try_send(asio::error_code{}, true); });
    return task;
}

void LivePreviewTask::cancel()
{
    // The flag is set first. If the loop is inside an update when the posted timer cancel runs,
    // there is no wait to cancel, and the flag stops the loop at its next check.
    cancelled_ = true;
    // The timer belongs to the loop's strand; cancel it there.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> LivePreviewTask::ended()
{
    co_await endedSignal_.async_receive(asio::use_awaitable);
}

asio::awaitable<void> LivePreviewTask::run(std::weak_ptr<DictationSession> weakSession,
                                           std::shared_ptr<AudioPreviewProviding> provider,
                                           BootClock::duration interval)
{
    while (!isCancelled()) {
        timer_.expires_after(interval);
        asio::error_code slept;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, slept));
        // A cancelled wait reports an error code instead of throwing, so cancellation ends the
        // loop with a normal return.
        if (slept || isCancelled())
            co_return;
        // The session is held only for the length of one update. Once it is gone, the loop stops.
        auto session = weakSession.lock();
        if (!session)
            co_return;
        co_await session->updateLivePreview(provider, shared_from_this());
    }
}

} // namespace lirra
