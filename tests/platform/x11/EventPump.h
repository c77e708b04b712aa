#pragma once

#include <X11/Xlib.h>

#include <poll.h>

#include <atomic>

namespace lirra::platform::testing {

// The test clients' loop: handles every event of `display` and runs `eachTurn` between them,
// looking at least every 20 ms, until `stopping` is set.
template <typename EachTurn, typename Handler>
void pumpEvents(Display* display, const std::atomic<bool>& stopping, EachTurn eachTurn, Handler handle)
{
    while (!stopping) {
        eachTurn();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        pollfd waiting { ConnectionNumber(display), POLLIN, 0 };
        ::poll(&waiting, 1, 20);
    }
}

} // namespace lirra::platform::testing
