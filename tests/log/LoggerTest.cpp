/*
 * Checks how the logger echoes warnings and worse to standard error. formatEchoLine builds a line
 * from a local time with milliseconds, a level tag and a label, and gives no line for debug, info
 * and notice. A Logger built with a third label echoes its warnings under that label, while one
 * built with two arguments does not echo even its errors.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "log/Logger.h"

using lirra::log::formatEchoLine;
using lirra::log::Level;

namespace {

// Builds a time point from local wall-clock fields, so the expected stamps hold in any time zone.
// tm has no field below a second, so millis are added after mktime: 42 prints as .042.
std::chrono::system_clock::time_point localTime(int hour, int minute, int second, int millis)
{
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 11;
    local.tm_mday = 12;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime decide whether daylight saving applies.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}

} // namespace

TEST(LoggerTest, EchoLineHasLocalTimeLevelAndLabel)
{
    const auto time = localTime(9, 5, 7, 42);
    EXPECT_EQ(formatEchoLine(time, Level::warning, "Audrel.ASR", "Audio too short"),
              "[09:05:07.042] [WARN] [Audrel.ASR] Audio too short");
    EXPECT_EQ(formatEchoLine(time, Level::error, "Audrel.TDT", "x"), "[09:05:07.042] [ERROR] [Audrel.TDT] x");
    EXPECT_EQ(formatEchoLine(time, Level::fault, "Audrel.ChunkProcessor", "y"),
              "[09:05:07.042] [FAULT] [Audrel.ChunkProcessor] y");
}

TEST(LoggerTest, LevelsBelowWarningHaveNoEchoLine)
{
    const auto time = localTime(23, 59, 59, 999);
    EXPECT_EQ(formatEchoLine(time, Level::debug, "Audrel.ASR", "m"), std::nullopt);
    EXPECT_EQ(formatEchoLine(time, Level::info, "Audrel.ASR", "m"), std::nullopt);
    EXPECT_EQ(formatEchoLine(time, Level::notice, "Audrel.ASR", "m"), std::nullopt);
}

TEST(LoggerTest, EchoedWarningReachesStandardErrorAndPlainInfoDoesNot)
{
    const lirra::log::Logger echoing("app.lirra.Audrel", "ASR", "Audrel.ASR");
    const lirra::log::Logger silent("app.lirra.Lirra.dev", "DictationLifecycle");
    testing::internal::CaptureStderr();
    echoing.warning("Model missing");
    echoing.info("Loaded");
    silent.error("Not echoed");
    const auto captured = testing::internal::GetCapturedStderr();
    // The time stamp is left out of the match because it comes from the wall clock.
    EXPECT_NE(captured.find("] [WARN] [Audrel.ASR] Model missing\n"), std::string::npos);
    EXPECT_EQ(captured.find("Loaded"), std::string::npos);
    EXPECT_EQ(captured.find("Not echoed"), std::string::npos);
}
