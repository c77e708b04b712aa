#pragma once

#include <chrono>
#include <functional>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

namespace lirra::platform {

// One connection to the sound server with its own event thread. Calls into libpulse on the
// connection's objects are made with the lock held; callbacks run on the event thread with
// the lock held, so they must not block.
class PulseConnection {
public:
    // Starts connecting and returns at once; never spawns a server. `onStateChange` is called
    // on the event thread at every change of the connection's state.
    explicit PulseConnection(const char* clientName, std::function<void(pa_context_state_t)> onStateChange = nullptr);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) { pa_threaded_mainloop_lock(mainloop_); }
        ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    pa_context* context() const { return context_; }

    // The rest need the lock, and none may be called on the event thread.
    pa_context_state_t state() const { return pa_context_get_state(context_); }
    // The libpulse error code of the last failure (PA_ERR_*).
    int errorCode() const { return pa_context_errno(context_); }
    // Waits until `done` holds or `timeout` has passed; answers `done()`. Callbacks wake the
    // waiter through signal().
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits for the connection to become ready; false when it failed or the time ran out.
    bool waitUntilReady(std::chrono::milliseconds timeout);
    // Waits for an operation to finish, then releases it; false when the time ran out first.
    bool finish(pa_operation* operation, std::chrono::milliseconds timeout);

    // On the event thread: wakes every waiter.
    void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }

private:
    static void stateChanged(pa_context* context, void* self);

    std::function<void(pa_context_state_t)> onStateChange_;
    pa_threaded_mainloop* mainloop_;
    pa_context* context_;
};

// The server refused this client: its access control, not a missing server.
bool isAccessRefusal(int errorCode);

} // namespace lirra::platform
