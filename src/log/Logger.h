#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lirra::log {

enum class Level { debug, info, notice, warning, error, fault };

// A log handle with a subsystem and a category, written to the systemd journal.
// With an echo label, warnings, errors and faults are also written at once to
// standard error as one line (the recognition package's convention).
class Logger {
public:
    Logger(std::string subsystem, std::string category, std::optional<std::string> echoLabel = std::nullopt);

    void debug(std::string_view message) const { write(Level::debug, message); }
    void info(std::string_view message) const { write(Level::info, message); }
    void notice(std::string_view message) const { write(Level::notice, message); }
    void warning(std::string_view message) const { write(Level::warning, message); }
    void error(std::string_view message) const { write(Level::error, message); }
    void fault(std::string_view message) const { write(Level::fault, message); }

    void write(Level level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
    std::optional<std::string> echoLabel_;
};

// "[HH:mm:ss.SSS] [WARN] [label] message" in local time; the levels below warning have no echo form.
std::optional<std::string> formatEchoLine(std::chrono::system_clock::time_point time, Level level,
                                          std::string_view label, std::string_view message);

} // namespace lirra::log
