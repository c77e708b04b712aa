#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lirra::platform {

// The application identifier: log subsystem, data folder name and desktop id.
inline constexpr std::string_view applicationIdentifier = "app.lirra.Lirra";

// XDG base directories: the variable when it holds an absolute path, else the default under $HOME.
std::filesystem::path configHome();
std::filesystem::path dataHome();
// $XDG_DATA_DIRS (its absolute entries), else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> dataDirs();

} // namespace lirra::platform
