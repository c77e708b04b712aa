#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/strand.hpp>

#include "core/BootClock.h"

namespace lirra {

class AudioPreviewProviding;
class DictationSession;

// The live preview loop of one recording. It runs outside the session on its own strand,
// holds the session weakly and enters it for each update. Cancellation reaches it while it
// sleeps; ended() lets the session wait until it is over.
class LivePreviewTask : public std::enable_shared_from_this<LivePreviewTask> {
public:
    static std::shared_ptr<LivePreviewTask> start(asio::any_io_executor executor, std::weak_ptr<DictationSession> session,
                                                  std::shared_ptr<AudioPreviewProviding> provider,
                                                  BootClock::duration interval);

    // Safe from any thread; takes effect at the loop's next check or wakes its sleep.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // Waits until the loop has returned; call once.
    asio::awaitable<void> ended();

    explicit LivePreviewTask(asio::any_io_executor executor);

private:
    asio::awaitable<void> run(std::weak_ptr<DictationSession> session, std::shared_ptr<AudioPreviewProviding> provider,
                              BootClock::duration interval);

    asio::strand<asio::any_io_executor> strand_;
    BootTimer timer_;
    std::atomic<bool> cancelled_{false};
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> endedSignal_;
};

} // namespace lirra
