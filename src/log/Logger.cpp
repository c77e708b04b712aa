/*
 * Sends each log line to the systemd journal with priority, subsystem and category fields, then
 * may copy it to standard error in two independent ways. One is a process-wide mirror switched on
 * by an environment variable. The other is the per-logger echo label, whose lines formatEchoLine
 * builds for warnings and above. When both are on, such a line reaches standard error twice, in
 * two formats.
 */
#include "log/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <syslog.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace lirra::log {

namespace {

// fault maps to LOG_CRIT; the final return covers a value outside the enumeration.
int syslogPriority(Level level)
{
    switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::warning: return LOG_WARNING;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

std::optional<std::string_view> echoName(Level level)
{
    switch (level) {
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
    default: return std::nullopt;
    }
}

void echoToStandardError(const std::string& line)
{
    // errno is cleared first so that a failure setting nothing is reported as EIO rather than a
    // stale code; the report goes to standard output instead.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stderr) == line.size() && std::fflush(stderr) == 0)
        return;
    const int failure = errno != 0 ? errno : EIO;
    std::fprintf(stdout, "Failed to write to stderr: %s\n", std::strerror(failure));
    std::fflush(stdout);
}

// LIRRA_LOG_TO_STDERR=1 mirrors every line to standard error: for machines without a journal,
// and for tests that watch a running program.
bool mirrorsToStandardError()
{
    // Read once on first use and cached, so a later change to the variable is ignored; only the
    // exact value "1" turns mirroring on.
    static const bool mirrors = [] {
        const char* value = std::getenv("LIRRA_LOG_TO_STDERR");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return mirrors;
}

} // namespace

Logger::Logger(std::string subsystem, std::string category, std::optional<std::string> echoLabel)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), echoLabel_(std::move(echoLabel))
{
}

void Logger::write(Level level, std::string_view message) const
{
    // The journal may be absent (containers, CI); logging must never fail the caller.
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(),
                    "PRIORITY=%d", syslogPriority(level),
                    "SUBSYSTEM=%s", subsystem_.c_str(),
                    "CATEGORY=%s", category_.c_str(),
                    "SYSLOG_IDENTIFIER=%s", subsystem_.c_str(),
                    nullptr);
    if (mirrorsToStandardError())
        echoToStandardError(subsystem_ + " " + category_ + ": " + std::string(message) + "\n");
    if (!echoLabel_)
        return;
    if (auto line = formatEchoLine(std::chrono::system_clock::now(), level, *echoLabel_, message))
        echoToStandardError(*line + "\n");
}

std::optional<std::string> formatEchoLine(std::chrono::system_clock::time_point time, Level level,
                                          std::string_view label, std::string_view message)
{
    const auto name = echoName(level);
    if (!name)
        return std::nullopt;
    const auto seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the local struct, so concurrent callers do not share the C library's
    // static result.
    localtime_r(&seconds, &local);
    char clock[32];
    // Before the epoch the remainder is negative, for example -500, and adding 1000 shows it as
    // 500.
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    std::string line;
    line.reserve(message.size() + label.size() + 32);
    line.append("[").append(clock).append("] [").append(*name).append("] [").append(label).append("] ").append(message);
    return line;
}

} // namespace lirra::log
