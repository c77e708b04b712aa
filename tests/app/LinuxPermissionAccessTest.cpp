// The Linux permission access: probes answered as they are, anchors mapped to the help page,
// and xdg-open started without a shell with the address as its one argument, not waited for.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "FileContent.h"
#include "app/LinuxPermissionAccess.h"

namespace fs = std::filesystem;

namespace lirra::app {
namespace {

using lirra::testing::readFile;
using lirra::testing::writeFile;

// Each test gets its own folder, named after the process id, and PATH is set to that folder alone,
// so the only xdg-open that can be found is the fake one a test installs there. The old PATH is
// put back on destruction.
class LinuxPermissionAccessTest : public ::testing::Test {
protected:
    // The member initializers run before the body, so path_ captures PATH before the body replaces
    // it. A PATH that was unset is kept as an empty string, and the destructor then sets PATH to
    // empty rather than unsetting it.
    LinuxPermissionAccessTest()
        : folder_(fs::path(::testing::TempDir()) / ("lirra-xdg-open-" + std::to_string(::getpid()))),
          path_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        // Clearing the folder first removes any "go" or "arguments" file left from an earlier run
        // with the same process id. Either one would let the script run at once or let
        // argumentsOnceDone read old output.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("PATH", folder_.c_str(), 1);
    }
    ~LinuxPermissionAccessTest() override
    {
        ::setenv("PATH", path_.c_str(), 1);
        fs::remove_all(folder_);
    }

    // An xdg-open that waits until the test lets it go, then writes its argument count and
    // arguments, one a line, and exits with `status`.
    void installXdgOpen(int status) const
    {
        const fs::path program = folder_ / "xdg-open";
        // The script polls for "go" every 10 ms. printf '%s\n' then writes "$#" and each argument
        // on its own line. It writes to arguments.part and moves the file into place, so the
        // reader either sees no "arguments" file or a complete one.
        writeFile(program, "#!/bin/sh\nwhile [ ! -e '" + (folder_ / "go").string() + "' ]; do /bin/sleep 0.01; done\nprintf '%s\\n' \"$#\" \"$@\" > '"
                               + (folder_ / "arguments.part").string() + "'\n/bin/mv '" + (folder_ / "arguments.part").string() + "' '"
                               + (folder_ / "arguments").string() + "'\nexit " + std::to_string(status) + "\n");
        // owner_all includes owner execute, which the script needs to be started as a program.
        fs::permissions(program, fs::perms::owner_all);
    }

    // Lets xdg-open go on and waits for what it wrote.
    std::string argumentsOnceDone() const
    {
        // Creating "go" releases the waiting script. The loop then polls every 10 ms for up to 30
        // s until the moved file appears.
        writeFile(folder_ / "go", "");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(folder_ / "arguments") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return arguments();
    }

    std::string arguments() const { return readFile(folder_ / "arguments"); }

    fs::path folder_;
    std::string path_;
};

// The probes are called again on each query, so changing the captured variables changes the next
// answers. requestMicrophone calls back before it returns, with the state the probe gives at that
// moment.
TEST_F(LinuxPermissionAccessTest, ProbesAreAnsweredAsTheyAreAndARequestAnswersAtOnce)
{
    MicrophonePermissionState microphone = MicrophonePermissionState::restricted;
    platform::AccessibilityStatus desktop { .trusted = false, .message = "No virtual keyboard here." };
    LinuxPermissionAccess access([&microphone] { return microphone; }, [&desktop] { return desktop; },
                                 [](const std::string&) { return true; });
    EXPECT_EQ(access.microphone(), MicrophonePermissionState::restricted);
    EXPECT_FALSE(access.accessibility());
    EXPECT_EQ(access.accessibilityHelp(), "No virtual keyboard here.");

    microphone = MicrophonePermissionState::authorized;
    desktop = { .trusted = true, .message = std::nullopt };
    std::optional<MicrophonePermissionState> answer;
    access.requestMicrophone([&answer](MicrophonePermissionState state) { answer = state; });
    EXPECT_EQ(answer, MicrophonePermissionState::authorized);
    EXPECT_TRUE(access.accessibility());
    EXPECT_EQ(access.accessibilityHelp(), "");
}

TEST_F(LinuxPermissionAccessTest, AnchorsOpenTheirSectionOfTheHelpPage)
{
    std::vector<std::string> opened;
    bool opens = true;
    // The opener records each address and returns `opens`, so the result of open follows the
    // opener's answer.
    LinuxPermissionAccess access([] { return MicrophonePermissionState::denied; }, [] { return platform::AccessibilityStatus {}; },
                                 [&](const std::string& url) {
                                     opened.push_back(url);
                                     return opens;
                                 });

    EXPECT_TRUE(access.open(std::string(PermissionAccess::microphoneAnchor)));
    EXPECT_TRUE(access.open(std::string(PermissionAccess::accessibilityAnchor)));
    // An anchor outside the two known ones fails without reaching the opener, which is why four
    // opens record only three addresses.
    EXPECT_FALSE(access.open("Privacy_Camera"));
    opens = false;
    EXPECT_FALSE(access.open(std::string(PermissionAccess::microphoneAnchor)));

    ASSERT_EQ(opened.size(), 3u);
    EXPECT_TRUE(opened[0].starts_with("file://"));
    EXPECT_TRUE(opened[0].ends_with("/permissions.html#microphone"));
    EXPECT_TRUE(opened[1].ends_with("/permissions.html#accessibility"));
    const std::string page = opened[0].substr(std::string("file://").size(), opened[0].find('#') - std::string("file://").size());
    EXPECT_TRUE(fs::exists(page)) << page;
}

TEST_F(LinuxPermissionAccessTest, XdgOpenGetsTheAddressAsOneArgumentWithoutAShellAndIsNotWaitedFor)
{
    installXdgOpen(0);
    // The address holds a space, a semicolon, quotes and $(id). If a shell parsed it, the address
    // would be split and `touch` would run, creating "touched" in the folder.
    const std::string url = "file:///tmp/a b;touch '" + (folder_ / "touched").string() + "'$(id)#x";
    // This must return true while the script is still blocked waiting for "go", so openWithXdgOpen
    // cannot be waiting for the process to end.
    EXPECT_TRUE(LinuxPermissionAccess::openWithXdgOpen(url)) << "answers while xdg-open still waits";
    // "1\n" means xdg-open got exactly one argument, and that argument is byte for byte the
    // address.
    EXPECT_EQ(argumentsOnceDone(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(folder_ / "touched"));
}

TEST_F(LinuxPermissionAccessTest, XdgOpenMissingIsAFailedOpen)
{
    // PATH holds only the empty test folder, so starting xdg-open fails and the call must report
    // false.
    EXPECT_FALSE(LinuxPermissionAccess::openWithXdgOpen("file:///nowhere"));
}

} // namespace
} // namespace lirra::app
