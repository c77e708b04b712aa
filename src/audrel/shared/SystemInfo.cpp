/*
 * Describes the host for diagnostics by reading Linux text sources: the os-release files,
 * /proc/cpuinfo, /proc/self/status, uname and sysconf. The helpers split text into trimmed key and
 * value lines and stop at the first line the caller accepts. The public parsers take the text as a
 * string, so they also work without the files. summary joins the pieces into one line, logOnce
 * writes it at most once per process, and the memory queries return resident sizes in bytes.
 */
#include "audrel/shared/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace audrel::SystemInfo {

namespace {

std::optional<std::string> readFile(const char* path)
{
    std::ifstream file(path);
    // A missing or unreadable file gives nothing rather than an error.
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // A blank line trims to an empty view.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Each line as "key<separator>value", trimmed.
template <typename Visit>
void forEachField(std::string_view text, char separator, Visit visit)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Only the first separator splits the line, so values may contain it, and lines without
        // one are skipped. A visitor that returns true stops the scan.
        if (const std::size_t at = line.find(separator); at != std::string_view::npos) {
            if (visit(trimmed(line.substr(0, at)), trimmed(line.substr(at + 1))))
                return;
        }
        // The last line needs no trailing newline.
        start = end + 1;
    }
}

std::optional<std::uint64_t> statusBytes(std::string_view key)
{
    const auto status = readFile("/proc/self/status");
    if (!status)
        return std::nullopt;
    std::optional<std::uint64_t> bytes;
    forEachField(*status, ':', [&](std::string_view name, std::string_view value) {
        if (name != key)
            return false;
        unsigned long long kilobytes = 0;
        if (std::sscanf(std::string(value).c_str(), "%llu", &kilobytes) == 1)
            bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
        // The first line with the key ends the search even when its number does not parse, which
        // leaves nothing.
        return true;
    });
    return bytes;
}

std::string operatingSystem()
{
    // The first file with a usable name wins. uname and then a fixed name are the fallbacks.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (const auto text = readFile(path)) {
            if (auto name = prettyNameFromOsRelease(*text))
                return *name;
        }
    }
    utsname system{};
    if (uname(&system) == 0)
        return std::string(system.sysname) + " " + system.release;
    return "Linux";
}

std::string architecture()
{
    utsname system{};
    return uname(&system) == 0 ? std::string(system.machine) : std::string("unknown");
}

std::string processorName()
{
    if (const auto cpuinfo = readFile("/proc/cpuinfo")) {
        if (auto name = processorNameFromCpuinfo(*cpuinfo))
            return *name;
    }
    return "UnknownChip";
}

} // namespace

std::optional<std::string> prettyNameFromOsRelease(std::string_view osRelease)
{
    std::optional<std::string> name;
    forEachField(osRelease, '=', [&](std::string_view key, std::string_view value) {
        if (key != "PRETTY_NAME")
            return false;
        // Strips one pair of matching quotes, double or single: PRETTY_NAME="Example OS" yields
        // Example OS.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            name = std::string(value);
        // An empty value still stops the scan, so the result is then nothing.
        return true;
    });
    return name;
}

std::optional<std::string> processorNameFromCpuinfo(std::string_view cpuinfo)
{
    // x86 names the model per processor; ARM kernels may give "Hardware" or "Processor" instead.
    for (const std::string_view wanted : {"model name", "Hardware", "Processor"}) {
        std::optional<std::string> name;
        forEachField(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
            if (key != wanted || value.empty())
                return false;
            name = std::string(value);
            return true;
        });
        if (name)
            return name;
    }
    return std::nullopt;
}

std::string formatMemory(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    static constexpr int decimals[] = {0, 1, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Divides by 1024 up to PB, which then holds any larger value.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    // Decimals by unit: none for KB, one for MB, two above that.
    std::snprintf(text, sizeof text, "%.*f", decimals[unit], value);
    std::string number(text);
    // Trailing zeros are stripped only from a number with a point, so 10 KB stays 10. 1572864
    // bytes print as 1.5 MB; 8589934592 print as 8.00 and end as 8 GB.
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.')
            number.pop_back();
    }
    return number + " " + units[unit];
}

std::string summary()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // 0 when sysconf cannot tell, and formatMemory then prints 0 bytes.
    const std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
    return operatingSystem() + ", arch=" + architecture() + ", chip=" + processorName() + ", cores=" +
           std::to_string(online) + "/" + std::to_string(configured) + ", mem=" + formatMemory(memory);
}

asio::awaitable<void> logOnce(lirra::log::Logger logger)
{
    static std::atomic<bool> didLog{false};
    // exchange lets only the first caller in the process log, even when calls race.
    if (!didLog.exchange(true))
        logger.info("Host environment: " + summary());
    co_return;
}

std::optional<std::uint64_t> currentResidentMemoryBytes()
{
    return statusBytes("VmRSS");
}

std::optional<std::uint64_t> peakResidentMemoryBytes()
{
    // VmHWM holds the peak resident size.
    return statusBytes("VmHWM");
}

} // namespace audrel::SystemInfo
