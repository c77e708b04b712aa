#pragma once

#include <filesystem>
#include <string>

namespace lirra::testing {

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Writes `content` as the whole file, creating its folders.
void writeFile(const std::filesystem::path& path, const std::string& content);

} // namespace lirra::testing
