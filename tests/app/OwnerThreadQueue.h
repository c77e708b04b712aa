#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/DictationController.h"

namespace lirra::app::testing {

// The owner thread of a controller under test, without Qt: work posted from any thread waits
// here until the test's thread runs it, in order.
class OwnerThreadQueue {
public:
    DictationController::Post post()
    {
        return [this](std::function<void()> work) {
            std::lock_guard guard(lock_);
            pending_.push_back(std::move(work));
        };
    }

    // Runs posted work until `condition` holds; false when it still does not after `limit`.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            if (!runPending())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Runs what has been posted so far; false when there was nothing.
    bool runPending()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard guard(lock_);
            work.swap(pending_);
        }
        for (auto& item : work)
            item();
        return !work.empty();
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> pending_;
};

} // namespace lirra::app::testing
