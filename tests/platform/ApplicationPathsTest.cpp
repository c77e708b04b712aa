#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/ApplicationPaths.h"

using namespace lirra::platform;

namespace {

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name)
    {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~SavedVariable()
    {
        if (value_)
            setenv(name_, value_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

} // namespace

TEST(ApplicationPathsTest, XdgVariablesWinWhenAbsoluteElseHomeDefaults)
{
    const SavedVariable home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
    setenv("XDG_DATA_HOME", "relative/data", 1); // relative paths are ignored by the base-directory rules
    EXPECT_EQ(configHome(), "/tmp/config");
    EXPECT_EQ(dataHome(), "/home/tester/.local/share");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(configHome(), "/home/tester/.config");
}
