#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/ThreadTasks.h"
#include "platform/x11/X11Connection.h"

namespace lirra::platform {

// One X connection served by a thread of its own. Events go to the handler on that thread and
// other threads hand work to it, so the connection is only ever used by one thread; owners
// (a Qt application or the command line) marshal what they learn to their own threads.
class X11EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using EventHandler = std::function<void(XEvent&)>;

    // Connects to $DISPLAY; nullptr when no X server can be reached.
    static std::unique_ptr<X11EventLoop> open(EventHandler handler);
    // Stops the thread, then closes the connection.
    ~X11EventLoop();

    X11EventLoop(const X11EventLoop&) = delete;
    X11EventLoop& operator=(const X11EventLoop&) = delete;

    // The connection, for the handler, posted tasks and timers only.
    Display* display() const { return connection_.get(); }

    void post(std::function<void()> task) { tasks_.post(std::move(task)); }
    // Runs `task` on the loop's thread and waits for its answer (at once when already there).
    template <typename Task>
    auto call(Task task) -> decltype(task())
    {
        return tasks_.call(std::move(task));
    }
    // On the loop's thread: runs `task` there at `when`; a later call replaces the timer.
    void setTimer(Clock::time_point when, std::function<void()> task);
    void cancelTimer();
    // On the loop's thread: hands every event the server has sent until now to the handler.
    void catchUp();

private:
    X11EventLoop(X11Connection connection, EventHandler handler);
    void run();
    void drainEvents();
    void runDueTimer();
    int pollTimeoutMilliseconds() const;
    void waitForActivity();

    X11Connection connection_;
    EventHandler handler_;
    ThreadTasks tasks_;
    std::optional<Clock::time_point> timerDue_;
    std::function<void()> timerTask_;
    std::thread thread_;
};

} // namespace lirra::platform
