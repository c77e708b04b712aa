#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>

namespace lirra::platform::testing {

// A private X server for the whole test program: Xvfb on the first free display number,
// announced through -displayfd; DISPLAY points at it and the session looks like X11. It is
// stopped when the tests end, and dies with the test program if that crashes.
class XvfbServer : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    pid_t pid_ = -1;
};

} // namespace lirra::platform::testing
