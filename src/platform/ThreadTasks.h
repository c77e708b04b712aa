#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace lirra::platform {

// Work handed to a thread that serves a display connection: other threads queue tasks, and an
// event descriptor wakes the thread's poll. The thread runs the tasks between its waits.
class ThreadTasks {
public:
    ThreadTasks();
    ~ThreadTasks();
    ThreadTasks(const ThreadTasks&) = delete;
    ThreadTasks& operator=(const ThreadTasks&) = delete;

    // Polled by the serving thread for reading.
    int wakeDescriptor() const { return wakeDescriptor_; }

    void post(std::function<void()> task);
    // Runs `task` on the serving thread and waits for its answer (at once when already there).
    template <typename Task>
    auto call(Task task) -> decltype(task());

    // On the serving thread: runs what is queued; false once stop() was asked.
    bool run();
    // On the serving thread, after its poll saw the descriptor readable.
    void acknowledgeWake();
    // Asks the serving thread to end at its next run().
    void stop();

private:
    void wake();

    int wakeDescriptor_;
    std::atomic<std::thread::id> server_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
};

template <typename Task>
auto ThreadTasks::call(Task task) -> decltype(task())
{
    if (std::this_thread::get_id() == server_.load())
        return task();
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto answer = packaged.get_future();
    auto shared = std::make_shared<decltype(packaged)>(std::move(packaged));
    post([shared] { (*shared)(); });
    return answer.get();
}

} // namespace lirra::platform
