#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lirra::updates {

// A per-user installation: one folder per version under a root (~/.local/opt/lirra), a
// `current` link naming the version that starts, and while an update has not yet started once,
// a `previous` link naming the version it replaced (the way back).
class Installation {
public:
    static constexpr std::string_view currentLinkName = "current";
    static constexpr std::string_view previousLinkName = "previous";

    explicit Installation(std::filesystem::path root) : root_(std::move(root)) {}

    // The installation whose version folder is `releaseFolder`: its parent holds a `current`
    // link. Absent for a build folder or a system-wide copy.
    static std::optional<Installation> containing(const std::filesystem::path& releaseFolder);
    // The release folder of this program: two levels above the executable (<release>/bin/lirra).
    static std::filesystem::path runningReleaseFolder();
    // Installed under /usr (not /usr/local) by the distribution's package manager.
    static bool isManagedByPackageManager(const std::filesystem::path& releaseFolder);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path versionFolder(std::string_view version) const { return root_ / version; }
    std::optional<std::string> currentVersion() const { return linkTarget(currentLinkName); }
    std::optional<std::string> previousVersion() const { return linkTarget(previousLinkName); }

    // Points `current` at `version`, keeping the version it named as `previous`. Each link is
    // replaced by renaming a new link over it, so it always names a whole version.
    void switchTo(const std::string& version) const;
    // `runningVersion` has started: the folder of the version it replaced is removed. Does
    // nothing when `current` names another version (a rollback happened meanwhile).
    void confirmStarted(const std::string& runningVersion) const;

private:
    std::optional<std::string> linkTarget(std::string_view name) const;
    void replaceLink(std::string_view name, const std::string& target) const;

    std::filesystem::path root_;
};

} // namespace lirra::updates
