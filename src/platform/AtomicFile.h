#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small files that must never be seen half-written. Failures throw std::system_error naming
// the step and the path.
namespace lirra::platform {

// The whole content of a regular file, or absent when nothing exists at `file`. Anything else
// at that path (a folder, a device) is a failure.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& file);

// Creates `folder` and its missing parents with mode 0700; existing folders are left as they are.
void createPrivateFolders(const std::filesystem::path& folder);

// Replaces `file` with `bytes`: a temporary file in the same folder, mode 0600 from its
// creation, is written and flushed to disk, then renamed over `file`, and the folder is
// flushed too. A crash leaves either the old or the new content at `file`, never a mix; on
// failure the old file is untouched and the temporary file removed.
void replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

} // namespace lirra::platform
