/*
 * Implements the cross-thread queue: post and stop change shared state under the mutex and then
 * write to the eventfd, which makes the serving thread's poll see it readable. That thread reads
 * the counter back with acknowledgeWake and drains the queue with run.
 */
#include "platform/ThreadTasks.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace lirra::platform {

// Non-blocking, so a write on a full counter or a read on an empty one returns instead of
// stalling; close-on-exec keeps it out of child processes.
ThreadTasks::ThreadTasks() : wakeDescriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ThreadTasks::~ThreadTasks()
{
    if (wakeDescriptor_ >= 0)
        ::close(wakeDescriptor_);
}

void ThreadTasks::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor_, &one, sizeof one);
}

void ThreadTasks::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

void ThreadTasks::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
}

bool ThreadTasks::run()
{
    // Recorded here so call() made on this thread runs its task directly instead of waiting on a
    // queue only this thread serves.
    server_ = std::this_thread::get_id();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return false;
            if (tasks_.empty())
                return true;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run outside the lock so a task may post further work; tasks it posts run in this same
        // loop.
        task();
    }
}

void ThreadTasks::acknowledgeWake()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wakeDescriptor_, &count, sizeof count);
}

} // namespace lirra::platform
