#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirra::platform {

// An application's .desktop entry, as far as Lirra reads it: only plain keys of the
// [Desktop Entry] group; nothing in it (Exec, TryExec) is ever run.
struct DesktopEntry {
    // The desktop file id without ".desktop" (applications/org/foo.desktop is "org-foo").
    std::string id;
    std::string name;
    std::optional<std::string> startupWMClass;

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// Reads one entry; absent for files that are too large, not applications, hidden or without a Name.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file, std::string id);

// The installed applications in the XDG data folders (applications/ below $XDG_DATA_HOME, then
// each of $XDG_DATA_DIRS); an id found earlier hides the same id later.
class DesktopEntries {
public:
    explicit DesktopEntries(std::vector<std::filesystem::path> dataFolders);
    static DesktopEntries installed();

    // The entry whose StartupWMClass is the window's class, else the one whose id is the
    // class or the instance name; compared without ASCII case.
    std::optional<DesktopEntry> matching(std::string_view instance, std::string_view className) const;

private:
    std::vector<DesktopEntry> entries_;
};

} // namespace lirra::platform
