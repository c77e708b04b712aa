/*
 * Finds installed applications by reading .desktop files from the applications folders under the
 * XDG data directories, keeping only the id, the name and the window class. collect walks each
 * folder recursively and turns each file's relative path into a desktop file id. A set of seen
 * ids, shared across folders, lets the first occurrence of an id win. readDesktopEntry parses the
 * [Desktop Entry] group through mainGroup and drops files that are not visible applications.
 * matching then looks up a window's class and instance among the collected entries.
 */
#include "platform/DesktopEntries.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/Text.h"
#include "platform/ApplicationPaths.h"

namespace lirra::platform {

namespace {

// Real entries are a few kilobytes; anything far larger is not read.
constexpr std::uintmax_t largestEntry = 256 * 1024;
constexpr std::string_view suffix = ".desktop";

std::string_view trimmedAscii(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot return npos here, because a non-blank character exists: " ab \r"
    // gives "ab".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Values may escape space, newline, tab, carriage return and backslash.
std::string unescaped(std::string_view value)
{
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            plain.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's': plain.push_back(' '); break;
        case 'n': plain.push_back('\n'); break;
        case 't': plain.push_back('\t'); break;
        case 'r': plain.push_back('\r'); break;
        // Any other escaped character stands for itself, so a doubled backslash becomes one
        // backslash.
        default: plain.push_back(value[i]); break;
        }
    }
    return plain;
}

// The plain keys of the [Desktop Entry] group; localised keys (Name[de]) are left out.
std::map<std::string, std::string, std::less<>> mainGroup(std::istream& input)
{
    std::map<std::string, std::string, std::less<>> keys;
    bool inMainGroup = false;
    for (std::string line; std::getline(input, line);) {
        const std::string_view content = trimmedAscii(line);
        if (content.empty() || content.front() == '#')
            continue;
        if (content.front() == '[') {
            // Any other group header ends the main group, and a later [Desktop Entry] header
            // starts it again.
            inMainGroup = content == "[Desktop Entry]";
            continue;
        }
        const auto equals = content.find('=');
        if (!inMainGroup || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmedAscii(content.substr(0, equals));
        if (key.find('[') == std::string_view::npos)
            keys.try_emplace(std::string(key), unescaped(trimmedAscii(content.substr(equals + 1))));
    }
    return keys;
}

std::string desktopFileId(const std::filesystem::path& relative)
{
    std::string id = relative.generic_string();
    // Callers pass only paths ending in .desktop, so cutting the suffix length is exact:
    // org/foo.desktop becomes org/foo, then org-foo.
    id.resize(id.size() - suffix.size());
    std::ranges::replace(id, '/', '-');
    return id;
}

void collect(const std::filesystem::path& folder, std::set<std::string>& seen, std::vector<DesktopEntry>& entries)
{
    std::error_code error;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::filesystem::path& file = it->path();
        // The suffix is tested on the path string first, so files with other names cost no status
        // call.
        if (!file.native().ends_with(suffix) || !it->is_regular_file(error))
            continue;
        std::string id = desktopFileId(file.lexically_relative(folder));
        // An id already seen, in an earlier folder or earlier in this walk, is not read again,
        // even when that first file was rejected.
        if (!seen.insert(id).second)
            continue;
        if (auto entry = readDesktopEntry(file, std::move(id)))
            entries.push_back(std::move(*entry));
    }
}

} // namespace

std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file, std::string id)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A file whose size cannot be read is skipped as well.
    if (error || size > largestEntry)
        return std::nullopt;
    std::ifstream input(file);
    const auto keys = mainGroup(input);
    const auto value = [&keys](std::string_view key) -> std::optional<std::string> {
        const auto found = keys.find(key);
        return found == keys.end() ? std::nullopt : std::optional(found->second);
    };
    // Type must be exactly Application. Hidden counts only when exactly true, and an empty Name
    // rejects the entry just as a missing one does.
    if (value("Type") != "Application" || value("Hidden") == "true" || !value("Name") || value("Name")->empty())
        return std::nullopt;
    return DesktopEntry { .id = std::move(id), .name = *value("Name"), .startupWMClass = value("StartupWMClass") };
}

DesktopEntries::DesktopEntries(std::vector<std::filesystem::path> dataFolders)
{
    std::set<std::string> seen;
    for (const auto& folder : dataFolders)
        collect(folder / "applications", seen, entries_);
}

DesktopEntries DesktopEntries::installed()
{
    // The user's data home comes first, so its entries hide system entries with the same id.
    std::vector<std::filesystem::path> folders { dataHome() };
    std::ranges::copy(dataDirs(), std::back_inserter(folders));
    return DesktopEntries(std::move(folders));
}

std::optional<DesktopEntry> DesktopEntries::matching(std::string_view instance, std::string_view className) const
{
    // StartupWMClass is compared with the class only, across all entries, before any id is
    // compared.
    const auto byWindowClass = std::ranges::find_if(entries_, [&](const DesktopEntry& entry) {
        return entry.startupWMClass && text::equalsIgnoringAsciiCase(*entry.startupWMClass, className);
    });
    if (byWindowClass != entries_.end())
        return *byWindowClass;
    // The class is tried before the instance: for instance "foo" and class "Foo-Bar", an entry
    // with id foo-bar wins over one with id foo.
    for (const std::string_view name : { className, instance }) {
        const auto byId = std::ranges::find_if(
            entries_, [name](const DesktopEntry& entry) { return text::equalsIgnoringAsciiCase(entry.id, name); });
        if (byId != entries_.end())
            return *byId;
    }
    return std::nullopt;
}

} // namespace lirra::platform
