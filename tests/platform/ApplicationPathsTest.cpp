#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ApplicationPaths.h"

using namespace lirra::platform;

TEST(ApplicationPathsTest, XdgVariablesWinWhenAbsoluteElseHomeDefaults)
{
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
    setenv("XDG_DATA_HOME", "relative/data", 1); // relative paths are ignored by the base-directory rules
    EXPECT_EQ(configHome(), "/tmp/config");
    EXPECT_EQ(dataHome(), "/home/tester/.local/share");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(configHome(), "/home/tester/.config");
}
