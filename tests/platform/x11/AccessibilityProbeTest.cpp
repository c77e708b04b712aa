/*
 * Checks probeAccessibility against the X server the tests run on, then with the environment
 * changed to look like a Wayland session or to name a display that cannot be reached.
 * ScopedVariable changes one variable for a single test and restores it when the test ends, so
 * later tests see the original environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x11/AccessibilityProbe.h"

using namespace lirra::platform;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // The old value is copied into a string before setenv, because setenv may replace the storage
    // that getenv pointed into.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        // A variable that was absent before is removed again rather than left set or set to empty.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

bool mentions(const AccessibilityStatus& status, const std::string& words)
{
    // A status without a message mentions nothing, so every check on it fails.
    return status.message && status.message->find(words) != std::string::npos;
}

} // namespace

TEST(AccessibilityProbeTest, TrustedOnAnXServerWithXTestAndXInput2)
{
    EXPECT_EQ(probeAccessibility(), (AccessibilityStatus { true, std::nullopt }));
}

TEST(AccessibilityProbeTest, AWaylandSessionIsNotTrustedAndSaysWhatStillWorks)
{
    const ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-0");

    const AccessibilityStatus status = probeAccessibility();

    EXPECT_FALSE(status.trusted);
    EXPECT_TRUE(mentions(status, "Wayland session"));
    EXPECT_TRUE(mentions(status, "shortcut is unavailable"));
    EXPECT_TRUE(mentions(status, "left on the clipboard"));
}

TEST(AccessibilityProbeTest, NoReachableDisplayIsNotTrusted)
{
    const ScopedVariable display("DISPLAY", ":4097");

    const AccessibilityStatus status = probeAccessibility();

    EXPECT_FALSE(status.trusted);
    EXPECT_TRUE(mentions(status, "No X display can be reached"));
    EXPECT_TRUE(mentions(status, "left on the clipboard"));
}
