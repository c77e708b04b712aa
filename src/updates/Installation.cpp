/*
 * Manages the version links of a per-user installation. linkTarget reads `current` and `previous`,
 * accepting only plain version names, and replaceLink swaps a link by renaming a freshly made one
 * over it. switchTo records the old version in `previous` before moving `current`. confirmStarted
 * later deletes that version's folder and the `previous` link.
 */
#include "updates/Installation.h"

#include <system_error>

#include "core/Uuid.h"
#include "updates/Version.h"

namespace lirra::updates {

namespace fs = std::filesystem;

std::optional<Installation> Installation::containing(const fs::path& releaseFolder)
{
    Installation installation(releaseFolder.parent_path());
    std::error_code error;
    if (!fs::is_symlink(installation.root_ / currentLinkName, error))
        return std::nullopt;
    return installation;
}

fs::path Installation::runningReleaseFolder()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    // The executable is <release>/bin/lirra, so two parent steps reach the release folder. An
    // unreadable link gives an empty path.
    return error ? fs::path() : program.parent_path().parent_path();
}

bool Installation::isManagedByPackageManager(const fs::path& releaseFolder)
{
    // The path is normalised first, so "/usr/./lib" still counts. Matching on the "/usr/" prefix
    // keeps a folder such as "/usrlocal" out.
    const std::string folder = releaseFolder.lexically_normal().string();
    // /usr/local is the administrator's own, never a distribution package's.
    if (folder == "/usr/local" || folder.starts_with("/usr/local/"))
        return false;
    return folder == "/usr" || folder.starts_with("/usr/");
}

std::optional<std::string> Installation::linkTarget(std::string_view name) const
{
    std::error_code error;
    const fs::path target = fs::read_symlink(root_ / name, error);
    // Only a plain version next to the link counts; anything else was not made by us.
    if (error || !isPlainVersion(target.string()))
        return std::nullopt;
    return target.string();
}

void Installation::replaceLink(std::string_view name, const std::string& target) const
{
    // The temporary link gets a random hidden name in the same folder as the link it will replace,
    // so the rename happens within one folder.
    const fs::path temporary = root_ / ("." + std::string(name) + "-" + Uuid::random().string());
    fs::create_symlink(target, temporary);
    std::error_code error;
    fs::rename(temporary, root_ / name, error);
    if (error) {
        fs::remove(temporary);
        throw fs::filesystem_error("Could not switch " + std::string(name), root_ / name, error);
    }
}

void Installation::switchTo(const std::string& version) const
{
    const auto current = currentVersion();
    // `previous` is set before `current` moves. When `current` already names `version`, `previous`
    // is left alone, so a repeated switch never makes a version its own way back.
    if (current && *current != version)
        replaceLink(previousLinkName, *current);
    replaceLink(currentLinkName, version);
}

void Installation::confirmStarted(const std::string& runningVersion) const
{
    const auto previous = previousVersion();
    if (currentVersion() != runningVersion || !previous)
        return;
    std::error_code error;
    // Removal errors are ignored. When `previous` names the running version, only the link is
    // removed.
    if (*previous != runningVersion)
        fs::remove_all(versionFolder(*previous), error);
    fs::remove(root_ / previousLinkName, error);
}

} // namespace lirra::updates
