/*
 * Resolves the XDG base directories and the application's folders below them, and moves data from
 * earlier folder layouts into those folders. Each path function reads the environment on every
 * call, so nothing is cached and a changed variable takes effect at the next call.
 * moveEarlierDataFolders walks a fixed table of old and new folders. For each pair, moveEntries
 * carries over whatever the new folder lacks, then removeEmptyParents removes the emptied old tree
 * up to the data home. Failures while moving are only logged.
 */
#include "platform/ApplicationPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "log/Logger.h"

namespace lirra::platform {

namespace {

// Tries $HOME first, then the password database entry of the real user id, then the root folder.
// An empty HOME counts as unset.
std::filesystem::path homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// A relative or empty value is ignored. For example, with XDG_DATA_HOME=data and HOME=/home/u,
// dataHome() gives /home/u/.local/share.
std::filesystem::path baseDirectory(const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return homeDirectory() / fallbackBelowHome;
}

const log::Logger& logger()
{
    static const log::Logger instance(std::string(applicationIdentifier) + ".dev", "Paths");
    return instance;
}

// The missing folders of `path`, readable by the user alone, as the stores make theirs.
void createPrivateFolders(const std::filesystem::path& path)
{
    std::error_code error;
    // The recursion stops at the first ancestor that exists, or at an empty path when a relative
    // path runs out of parents.
    if (path.empty() || std::filesystem::exists(path, error))
        return;
    // Parents are made first, so each mkdir finds its parent in place.
    createPrivateFolders(path.parent_path());
    ::mkdir(path.c_str(), 0700);
}

// Each entry of `from` that `to` lacks goes there; `from` goes when it ends up empty.
void moveEntries(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    if (!std::filesystem::is_directory(from, error))
        return;
    createPrivateFolders(to);
    for (const auto& entry : std::filesystem::directory_iterator(from, error)) {
        const std::filesystem::path target = to / entry.path().filename();
        // Uses symlink_status so that a dangling symbolic link at the target also counts as taken
        // and is not replaced.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
            continue;
        // A failed rename leaves the entry in `from`. That folder then stays non-empty and
        // survives the removal at the end.
        std::filesystem::rename(entry.path(), target, error);
        if (error)
            logger().warning("Could not move " + entry.path().string() + " to " + target.string() + ": " + error.message());
        else
            logger().info("Moved " + entry.path().string() + " to " + target.string());
    }
    std::filesystem::remove(from, error); // only when empty
}

// Removes `folder` and then its parents up to `base` while they are empty.
void removeEmptyParents(std::filesystem::path folder, const std::filesystem::path& base)
{
    std::error_code error;
    // Stops at `base`, at a folder that still holds anything, and at any error such as a missing
    // folder. So `base` and every folder with content are kept.
    while (folder != base && folder.has_parent_path() && std::filesystem::is_empty(folder, error) && !error) {
        std::filesystem::remove(folder, error);
        folder = folder.parent_path();
    }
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
    // An unset variable gives an empty view, which leads to the defaults below.
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // Relative and empty entries, such as the gap in a doubled colon, are skipped:
        // "/opt/share::rel" yields only /opt/share.
        if (entry.starts_with('/'))
            dirs.emplace_back(entry);
        // Without a further colon the last entry has been taken, so the rest becomes empty and the
        // loop ends.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (dirs.empty())
        dirs = { "/usr/local/share", "/usr/share" };
    return dirs;
}

std::filesystem::path configFolder()
{
    return configHome() / "lirra";
}

std::filesystem::path dataFolder()
{
    return dataHome() / "lirra";
}

std::filesystem::path speechModelsFolder()
{
    return dataFolder() / "models";
}

std::filesystem::path cleanupModelFolder()
{
    return speechModelsFolder() / "cleanup";
}

void moveEarlierDataFolders()
{
    const std::filesystem::path data = dataHome();
    // Moves run in table order. Because a taken target is skipped, an earlier move wins over a
    // later one for the same name.
    const struct {
        std::filesystem::path from;
        std::filesystem::path to;
    } moves[] = {
        {data / "Lirra" / "Models" / "Cleanup", cleanupModelFolder()},
        {data / "Audrel" / "Models", speechModelsFolder()},
        {data / applicationIdentifier, dataFolder()},
    };
    for (const auto& move : moves) {
        moveEntries(move.from, move.to);
        // Starts at the parent, because moveEntries already removed `from` itself when it became
        // empty. For the first move this removes Lirra/Models and then Lirra, when each is empty,
        // and stops at the data home.
        removeEmptyParents(move.from.parent_path(), data);
    }
}

} // namespace lirra::platform
