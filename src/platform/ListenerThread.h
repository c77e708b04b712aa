#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace lirra::platform {

// A thread that waits for input on descriptors of its own and may be asked to end from another
// thread: its body polls `wakeDescriptor()` along with them and returns once `stopping()`.
class ListenerThread {
public:
    ListenerThread() = default;
    ~ListenerThread() { stop(); }
    ListenerThread(const ListenerThread&) = delete;
    ListenerThread& operator=(const ListenerThread&) = delete;

    // Runs `body` on a new thread; the previous one must have been stopped.
    void start(std::function<void()> body);
    // Asks the body to end and waits for it.
    void stop();

    // While the body runs.
    bool running() const { return running_; }
    bool stopping() const { return stopping_; }
    int wakeDescriptor() const { return wakeDescriptor_; }

private:
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopping_ = false;
    int wakeDescriptor_ = -1;
    std::thread thread_;
};

} // namespace lirra::platform
