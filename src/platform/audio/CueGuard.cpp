/*
 * Records the latest cue's start and end under one mutex and answers from them whether the
 * microphone is held out.
 */
#include "platform/audio/CueGuard.h"

namespace lirra::platform {

void CueGuard::cueStarted(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    started_ = now;
    ended_.reset();
}

void CueGuard::cueEnded(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // An end without a start, or a second end, is ignored.
    if (started_ && !ended_)
        ended_ = now;
}

bool CueGuard::holdsOut(Clock::time_point now) const
{
    std::lock_guard lock(mutex_);
    // Example: a cue started at 0 s and ended at 1.0 s holds out until 1.3 s; a cue that never
    // reports its end holds out until 3 s.
    if (!started_ || now - *started_ >= holdLimit)
        return false;
    return !ended_ || now - *ended_ < echoAllowance;
}

} // namespace lirra::platform
