#include "platform/ApplicationPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace lirra::platform {

namespace {

std::filesystem::path homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path baseDirectory(const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return homeDirectory() / fallbackBelowHome;
}

} // namespace

std::filesystem::path configHome()
{
    return baseDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path dataHome()
{
    return baseDirectory("XDG_DATA_HOME", ".local/share");
}

} // namespace lirra::platform
