#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lirra::platform {

// The application identifier: log subsystem and desktop id.
inline constexpr std::string_view applicationIdentifier = "app.lirra.Lirra";

// XDG base directories: the variable when it holds an absolute path, else the default under $HOME.
std::filesystem::path configHome();
std::filesystem::path dataHome();
// $XDG_DATA_DIRS (its absolute entries), else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> dataDirs();

// Every folder Lirra keeps files in, one "lirra" folder per base directory:
// settings, update choices and the desktop's remote-desktop token.
std::filesystem::path configFolder();     // $XDG_CONFIG_HOME/lirra
// The dictation history and the models.
std::filesystem::path dataFolder();       // $XDG_DATA_HOME/lirra
std::filesystem::path speechModelsFolder(); // $XDG_DATA_HOME/lirra/models, a folder per model
std::filesystem::path cleanupModelFolder(); // $XDG_DATA_HOME/lirra/models/cleanup

// Moves the files of earlier releases' data folders ($XDG_DATA_HOME/Audrel/Models,
// $XDG_DATA_HOME/Lirra/Models/Cleanup, $XDG_DATA_HOME/app.lirra.Lirra) to their places above,
// once: an entry whose new place is taken stays where it is, and emptied old folders go.
// Failures are logged and leave the files where they were.
void moveEarlierDataFolders();

} // namespace lirra::platform
