#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace lirra::platform {

// Keeps the recording cues out of the dictation: the sounds report when a cue starts and when
// it has played out; the recorder asks whether what the microphone delivers now may be the cue
// coming back in, and records silence instead. Safe to use from any thread.
class CueGuard {
public:
    using Clock = std::chrono::steady_clock;

    // How long after a cue has played out it may still come back in through the microphone.
    static constexpr std::chrono::milliseconds echoAllowance { 300 };
    // No cue holds the microphone longer than this, whatever the sound server does.
    static constexpr std::chrono::seconds holdLimit { 3 };

    void cueStarted(Clock::time_point now = Clock::now());
    void cueEnded(Clock::time_point now = Clock::now());
    bool holdsOut(Clock::time_point now = Clock::now()) const;

private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> ended_;
};

} // namespace lirra::platform
