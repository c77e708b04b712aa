#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lirra::fuzz {

// A folder of this process's own under $TMPDIR (or /tmp), removed when the process exits.
const std::filesystem::path& scratchFolder();

// Writes the fuzz input to `name` inside the scratch folder (replacing it) and returns its path:
// the decoders under test read files, as the app does.
std::filesystem::path writeInput(const std::uint8_t* data, std::size_t size, std::string_view name);

} // namespace lirra::fuzz
