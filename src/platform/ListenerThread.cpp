/*
 * Runs a body on its own thread with an eventfd the body can poll. Stopping sets the flag, signals
 * the eventfd and joins the thread.
 */
#include "platform/ListenerThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace lirra::platform {

void ListenerThread::start(std::function<void()> body)
{
    wakeDescriptor_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        running_ = false;
    });
}

void ListenerThread::stop()
{
    if (!thread_.joinable())
        return;
    // The flag is set before the write, so a body woken by the eventfd already sees stopping() as
    // true.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor_, &one, sizeof one);
    // The thread is joined before the descriptor is closed, so the body never polls a closed or
    // reused descriptor.
    thread_.join();
    ::close(wakeDescriptor_);
    wakeDescriptor_ = -1;
}

} // namespace lirra::platform
