#include "HostIsolation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lirra::testing {

namespace {

namespace fs = std::filesystem;

fs::path& privateRoot()
{
    static fs::path root;
    return root;
}

void removePrivateRoot()
{
    std::error_code ignored;
    fs::remove_all(privateRoot(), ignored);
}

void pointAt(const char* variable, const fs::path& folder)
{
    fs::create_directories(folder);
    ::setenv(variable, folder.c_str(), 1);
}

} // namespace

void isolateFromHost()
{
    char pattern[] = "/tmp/lirra-test-home-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("lirra tests: no private home folder");
        std::exit(1);
    }
    privateRoot() = pattern;
    std::atexit(removePrivateRoot);

    const fs::path root = privateRoot();
    pointAt("HOME", root / "home");
    pointAt("XDG_CONFIG_HOME", root / "home/.config");
    pointAt("XDG_DATA_HOME", root / "home/.local/share");
    pointAt("XDG_STATE_HOME", root / "home/.local/state");
    pointAt("XDG_CACHE_HOME", root / "home/.cache");
    // Desktop entries, icons and autostart files of the host's packages stay out of reach.
    pointAt("XDG_DATA_DIRS", root / "system/share");
    pointAt("XDG_CONFIG_DIRS", root / "system/xdg");
    // The runtime folder is where the session bus, the sound server and the compositor put their
    // sockets; an empty one of our own finds none of the host's.
    pointAt("XDG_RUNTIME_DIR", root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    ::setenv("PULSE_SERVER", ("unix:" + (root / "runtime/no-sound-server").string()).c_str(), 1);
    for (const char* variable : { "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
             "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_ID" })
        ::unsetenv(variable);
}

} // namespace lirra::testing
