/*
 * Serves one X connection on its own thread. Each turn runs the posted tasks, hands queued events
 * to the handler and fires the timer if it is due. It then sleeps in poll on the connection and
 * the wake descriptor until one of them is readable or the timer is due. The destructor stops the
 * tasks before joining the thread.
 */
#include "platform/x11/X11EventLoop.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <poll.h>

namespace lirra::platform {

std::unique_ptr<X11EventLoop> X11EventLoop::open(EventHandler handler)
{
    X11Connection connection = connectToDisplay();
    if (!connection)
        return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<X11EventLoop>(new X11EventLoop(std::move(connection), std::move(handler)));
}

X11EventLoop::X11EventLoop(X11Connection connection, EventHandler handler)
    : connection_(std::move(connection))
    , handler_(std::move(handler))
    , thread_([this] { run(); })
{
}

X11EventLoop::~X11EventLoop()
{
    tasks_.stop();
    thread_.join();
}

void X11EventLoop::setTimer(Clock::time_point when, std::function<void()> task)
{
    timerDue_ = when;
    timerTask_ = std::move(task);
}

void X11EventLoop::cancelTimer()
{
    timerDue_.reset();
    timerTask_ = nullptr;
}

void X11EventLoop::run()
{
    while (tasks_.run()) {
        drainEvents();
        runDueTimer();
        waitForActivity();
    }
}

void X11EventLoop::catchUp()
{
    XSync(display(), False);
    drainEvents();
}

void X11EventLoop::drainEvents()
{
    // XPending also sends what the tasks queued.
    while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        handler_(event);
    }
}

void X11EventLoop::runDueTimer()
{
    if (!timerDue_ || Clock::now() < *timerDue_)
        return;
    // The task is moved out and the timer cleared before the task runs, so a task that sets a new
    // timer does not have it wiped by cancelTimer.
    const auto task = std::move(timerTask_);
    cancelTimer();
    task();
}

int X11EventLoop::pollTimeoutMilliseconds() const
{
    if (!timerDue_)
        return -1;
    // The wait is rounded up so poll cannot wake just before the due time and spin. For example,
    // 2.3 ms left gives 3, and a due time already passed gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*timerDue_ - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void X11EventLoop::waitForActivity()
{
    // Whatever a handler or timer sent or read into the queue is dealt with before sleeping.
    if (XPending(display()) > 0)
        return;
    std::array<pollfd, 2> descriptors { pollfd { ConnectionNumber(display()), POLLIN, 0 },
        pollfd { tasks_.wakeDescriptor(), POLLIN, 0 } };
    if (::poll(descriptors.data(), descriptors.size(), pollTimeoutMilliseconds()) > 0
        && (descriptors[1].revents & POLLIN) != 0)
        tasks_.acknowledgeWake();
}

} // namespace lirra::platform
