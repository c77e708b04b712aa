#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "log/Logger.h"

namespace audrel::SystemInfo {

// "Debian GNU/Linux 12 (bookworm), arch=x86_64, chip=Intel(R) Xeon(R) Processor, cores=2/2, mem=7.76 GB"
std::string summary();

// Logs "Host environment: " + summary() at info level the first time it is called in the
// process; does nothing afterwards.
asio::awaitable<void> logOnce(lirra::log::Logger logger);

// The process's resident and peak resident size, or nothing when the kernel does not say.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

// The pieces of the summary, from the texts of /etc/os-release and /proc/cpuinfo.
std::optional<std::string> prettyNameFromOsRelease(std::string_view osRelease);
std::optional<std::string> processorNameFromCpuinfo(std::string_view cpuinfo);
// Binary units as a memory size is usually shown: "512 bytes", "16 KB", "1.5 MB", "7.76 GB".
std::string formatMemory(std::uint64_t bytes);

} // namespace audrel::SystemInfo
