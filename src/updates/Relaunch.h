#pragma once

#include <filesystem>

namespace lirra::updates {

// Starts `program` in a session of its own, detached from this process, which is about to end.
// False when it could not be started.
bool relaunch(const std::filesystem::path& program);

} // namespace lirra::updates
