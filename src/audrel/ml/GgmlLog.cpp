/*
 * Sends ggml's log messages to the application logger, installing the hook at most once per
 * process. Errors and warnings keep their level, and everything else is logged as debug.
 */
#include "audrel/ml/GgmlLog.h"

#include "audrel/shared/AudrelLogger.h"

#include <ggml.h>

#include <mutex>
#include <string>

namespace audrel::ml {

namespace {

void forwardGgmlLog(ggml_log_level level, const char* text, void*)
{
    static const lirra::log::Logger logger(loggingSubsystem, "ggml");
    std::string line(text != nullptr ? text : "");
    // ggml messages usually end in a newline. Those newlines are stripped here, and messages that
    // were only newlines are dropped.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (line.empty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR)
        logger.error(line);
    else if (level == GGML_LOG_LEVEL_WARN)
        logger.warning(line);
    else
        logger.debug(line);
}

} // namespace

void routeGgmlLogToJournal()
{
    static std::once_flag routed;
    std::call_once(routed, [] { ggml_log_set(&forwardGgmlLog, nullptr); });
}

} // namespace audrel::ml
