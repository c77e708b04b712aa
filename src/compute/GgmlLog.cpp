/*
 * Sends ggml's log messages to the journal logger: ggml errors and warnings keep their level, and
 * every other level becomes debug. routeGgmlLogToJournal installs this callback once per process,
 * however often it is called.
 */
#include "compute/GgmlLog.h"

#include "log/Logger.h"

#include <ggml.h>

#include <mutex>
#include <string>

namespace lirra::compute {

namespace {

void forwardGgmlLog(ggml_log_level level, const char* text, void*)
{
    // Under the speech package's subsystem, where ggml's messages have always been.
    static const log::Logger logger("app.lirra.Audrel", "ggml");
    // Null text counts as empty. Trailing newlines are stripped, so a message of only newlines is
    // dropped.
    std::string line(text != nullptr ? text : "");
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
    // call_once installs the callback once, even when several threads make the first call
    // together.
    std::call_once(routed, [] { ggml_log_set(&forwardGgmlLog, nullptr); });
}

} // namespace lirra::compute
