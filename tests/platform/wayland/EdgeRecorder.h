/*
 * Records shortcut edges reported from a listener's thread behind a mutex. A test polls for a
 * count with waitFor, then compares the whole sequence with seen.
 */
#pragma once

#include <mutex>
#include <vector>

#include "../x11/Polling.h"
#include "platform/DictationHotkey.h"

namespace lirra::platform::testing {

// Collects the edges a listener reports from its own thread.
class EdgeRecorder {
public:
    DictationHotkey::EventCallback callback()
    {
        // The callback captures this, so the recorder must outlive any listener that can still
        // call it.
        return [this](ShortcutEvent edge) {
            std::lock_guard lock(mutex_);
            edges_.push_back(edge);
        };
    }
    std::vector<ShortcutEvent> seen()
    {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can inspect it without holding the lock.
        return edges_;
    }
    bool waitFor(std::size_t count)
    {
        return waitUntil([&] { return seen().size() >= count; });
    }

private:
    std::mutex mutex_;
    std::vector<ShortcutEvent> edges_;
};

} // namespace lirra::platform::testing
