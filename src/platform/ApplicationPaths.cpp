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

std::vector<std::filesystem::path> dataDirs()
{
    std::vector<std::filesystem::path> dirs;
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (entry.starts_with('/'))
            dirs.emplace_back(entry);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (dirs.empty())
        dirs = { "/usr/local/share", "/usr/share" };
    return dirs;
}

} // namespace lirra::platform
