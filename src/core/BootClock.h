#pragma once

#include <chrono>
#include <ctime>

#include <asio/basic_waitable_timer.hpp>

namespace lirra {

// A monotonic clock that keeps running while the machine sleeps (CLOCK_BOOTTIME), so a timer
// started before a suspend fires on time after the resume.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

using BootTimer = asio::basic_waitable_timer<BootClock>;

} // namespace lirra
