#include "app/LinuxPermissionAccess.h"

#include "updates/Installation.h"
#include "platform/BrokenPipes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>

extern char** environ;

namespace lirra::app {

namespace {

// No desktop-neutral address opens the sound settings, so both anchors lead to the help page
// shipped with Lirra, whose sections say where each desktop keeps them: beside the installed
// program, else in the source tree it was built from.
std::string helpPage()
{
    const std::filesystem::path installed
        = updates::Installation::runningReleaseFolder() / "share/lirra/help/permissions.html";
    if (std::error_code error; std::filesystem::is_regular_file(installed, error))
        return "file://" + installed.string();
    return LIRRA_PERMISSIONS_HELP_URL;
}

} // namespace

LinuxPermissionAccess::LinuxPermissionAccess(MicrophoneProbe microphone, AccessibilityProbe accessibility, Opener opener)
    : microphoneProbe_(std::move(microphone)), accessibilityProbe_(std::move(accessibility)), opener_(std::move(opener))
{
}

std::optional<std::string> LinuxPermissionAccess::url(std::string_view anchor)
{
    if (anchor == microphoneAnchor)
        return helpPage() + "#microphone";
    if (anchor == accessibilityAnchor)
        return helpPage() + "#accessibility";
    return std::nullopt;
}

PermissionAccess::Grants LinuxPermissionAccess::grants() const
{
    const platform::AccessibilityStatus desktop = accessibilityProbe_();
    return { microphoneProbe_(), desktop.trusted, desktop.message.value_or("") };
}

bool LinuxPermissionAccess::open(const std::string& anchor)
{
    const auto address = url(anchor);
    return address && opener_(*address);
}

bool LinuxPermissionAccess::openWithXdgOpen(const std::string& url)
{
    std::string program = "xdg-open";
    std::string argument = url;
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    platform::restoreBrokenPipes(attributes);
    const int status = ::posix_spawnp(&child, program.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (status != 0)
        return false;
    // A browser started by xdg-open may keep it waiting as long as the page is open.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace lirra::app
