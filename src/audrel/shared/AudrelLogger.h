#pragma once

#include <string>

#include "log/Logger.h"

namespace audrel {

// The recognition package's log subsystem.
inline constexpr const char* loggingSubsystem = "app.lirra.Audrel";

// A logger for one component ("ASR", "TDT", "ChunkProcessor", ...): journal entries under the
// package's subsystem, and warnings, errors and faults echoed to standard error as
// "[HH:mm:ss.SSS] [WARN] [Audrel.<category>] message".
inline lirra::log::Logger makeLogger(const std::string& category)
{
    return lirra::log::Logger(loggingSubsystem, category, "Audrel." + category);
}

} // namespace audrel
