/*
 * Checks the timing rules of CueGuard. holdsOut is false before any cue, true while a cue plays,
 * and true for echoAllowance after the cue ends. It is also false once holdLimit has passed since
 * a cue started without ending.
 */
#include <gtest/gtest.h>

#include "platform/audio/CueGuard.h"

using lirra::platform::CueGuard;
using namespace std::chrono_literals;

namespace {

// A default time point is a fixed origin, so every check is an exact offset and no real clock is
// read.
const CueGuard::Clock::time_point start {};

TEST(CueGuardTest, HoldsOutFromTheCueUntilItsEchoHasDiedAway)
{
    CueGuard guard;
    EXPECT_FALSE(guard.holdsOut(start));
    guard.cueStarted(start);
    EXPECT_TRUE(guard.holdsOut(start + 1s));
    guard.cueEnded(start + 2s);
    // One millisecond short of the allowance still holds; exactly at it releases.
    EXPECT_TRUE(guard.holdsOut(start + 2s + CueGuard::echoAllowance - 1ms));
    EXPECT_FALSE(guard.holdsOut(start + 2s + CueGuard::echoAllowance));
}

TEST(CueGuardTest, ACueThatNeverEndsReleasesTheMicrophoneAtTheLimit)
{
    CueGuard guard;
    guard.cueStarted(start);
    EXPECT_TRUE(guard.holdsOut(start + CueGuard::holdLimit - 1ms));
    EXPECT_FALSE(guard.holdsOut(start + CueGuard::holdLimit));
}

TEST(CueGuardTest, ANewCueStartsANewHold)
{
    CueGuard guard;
    guard.cueStarted(start);
    guard.cueEnded(start + 100ms);
    guard.cueStarted(start + 5s);
    EXPECT_TRUE(guard.holdsOut(start + 6s));
    // An end without a cue playing changes nothing.
    CueGuard idle;
    idle.cueEnded(start);
    EXPECT_FALSE(idle.holdsOut(start));
}

} // namespace
