#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lirra::updates {

// The main thread's event loop, as the update service needs it: work run later on it.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs `work` on the main thread once `delay` has passed on the monotonic clock (zero: at
    // the loop's next turn). A zero delay may be asked from any thread, others only from the
    // main thread.
    virtual void post(std::function<void()> work, std::chrono::milliseconds delay = {}) = 0;
};

// Posted work that can be called off: the work is dropped when the task is cancelled or
// destroyed before it runs.
class ScheduledTask {
public:
    ScheduledTask() = default;
    ScheduledTask(MainLoop& loop, std::function<void()> work, std::chrono::milliseconds delay = {})
    {
        loop.post([alive = std::weak_ptr(alive_), work = std::move(work)] {
            if (alive.lock())
                work();
        }, delay);
    }
    ~ScheduledTask() = default;
    ScheduledTask(ScheduledTask&&) = default;
    ScheduledTask& operator=(ScheduledTask&&) = default;

    void cancel() { alive_.reset(); }

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

// The Qt event loop of this process.
std::shared_ptr<MainLoop> qtMainLoop();

} // namespace lirra::updates
