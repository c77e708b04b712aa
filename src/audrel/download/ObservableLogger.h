#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "audrel/shared/AudrelLogger.h"

namespace audrel {

// Receives every line the download components log, besides the journal; tests use it to check
// the exact lines and that no secret ever reaches a log.
using LogObserver = std::function<void(const std::string& category, lirra::log::Level level, std::string_view message)>;

// Process-wide; an empty observer removes the current one.
void setLogObserver(LogObserver observer);

// makeLogger(category) whose lines also reach the log observer.
class ObservableLogger {
public:
    explicit ObservableLogger(std::string category);

    void info(std::string_view message) const { write(lirra::log::Level::info, message); }
    void warning(std::string_view message) const { write(lirra::log::Level::warning, message); }
    void error(std::string_view message) const { write(lirra::log::Level::error, message); }
    void write(lirra::log::Level level, std::string_view message) const;

    const lirra::log::Logger& logger() const { return logger_; }

private:
    std::string category_;
    lirra::log::Logger logger_;
};

} // namespace audrel
