#pragma once

#include <chrono>
#include <thread>

namespace lirra::platform::testing {

// Checks `condition` every few milliseconds until it holds or `limit` has passed; the limit is
// generous, as a bound against hanging, never a measure of speed.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace lirra::platform::testing
