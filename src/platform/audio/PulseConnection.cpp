/*
 * Wraps a libpulse threaded mainloop and context. Blocking waits run on the caller's thread under
 * the mainloop lock and sleep in pa_threaded_mainloop_wait. On the event thread, the context state
 * callback, an operation state callback or a timer event wakes them through signal(). The
 * destructor detaches the state callback and disconnects under the lock, then stops the thread.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

namespace lirra::platform {

PulseConnection::PulseConnection(const char* clientName, std::function<void(pa_context_state_t)> onStateChange)
    : onStateChange_(std::move(onStateChange))
    , mainloop_(pa_threaded_mainloop_new())
    , context_(pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName))
{
    // Set before connecting and before the event thread starts, so no state change goes unseen.
    pa_context_set_state_callback(context_, &PulseConnection::stateChanged, this);
    // A failed connect leaves the context failed, which every waiter sees.
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(mainloop_);
}

PulseConnection::~PulseConnection()
{
    {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(mainloop_);
    // The context is released only after the event thread has stopped, so no callback can reach
    // it.
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::stateChanged(pa_context* context, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    connection->signal();
    if (connection->onStateChange_)
        connection->onStateChange_(pa_context_get_state(context));
}

bool PulseConnection::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    struct Alarm {
        PulseConnection* connection;
        bool rang = false;
    } alarm { this };
    const auto ring = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* alarm = static_cast<Alarm*>(data);
        alarm->rang = true;
        alarm->connection->signal();
    };
    // Example: a 500 ms timeout gives a deadline 500000 µs after now on the realtime clock.
    const auto deadline = pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC;
    pa_time_event* event = pa_context_rttime_new(context_, deadline, ring, &alarm);
    // done() is checked before each sleep, so a condition already true returns without waiting;
    // the alarm wakes the loop when no callback does.
    while (!done() && !alarm.rang)
        pa_threaded_mainloop_wait(mainloop_);
    // Freed here because the event's data points at alarm, which lives only in this call.
    pa_threaded_mainloop_get_api(mainloop_)->time_free(event);
    return done();
}

bool PulseConnection::waitUntilReady(std::chrono::milliseconds timeout)
{
    // A failed or terminated context also settles the wait, so a refused connection ends at once,
    // not at the timeout.
    const auto settled = [this] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; };
    return waitFor(settled, timeout) && state() == PA_CONTEXT_READY;
}

bool PulseConnection::finish(pa_operation* operation, std::chrono::milliseconds timeout)
{
    if (operation == nullptr)
        return false;
    const auto changed = [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->signal(); };
    pa_operation_set_state_callback(operation, changed, this);
    const auto ended = [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; };
    // Only PA_OPERATION_DONE counts; a cancelled operation or a timeout answers false.
    const bool finished = waitFor(ended, timeout) && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

bool isAccessRefusal(int errorCode)
{
    return errorCode == PA_ERR_ACCESS || errorCode == PA_ERR_AUTHKEY;
}

} // namespace lirra::platform
