#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace lirra::compute {

// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits. A set `cancelled` stops the
// reading with asio's operation_aborted; read failures throw std::system_error.
std::string sha256Hex(const std::filesystem::path& path, const std::atomic<bool>& cancelled);

} // namespace lirra::compute
