#include "cleanup/LlamaBackend.h"

#include <ggml-backend.h>
#include <llama.h>

#include <mutex>
#include <string>

#include "compute/CpuBackend.h"
#include "log/Logger.h"
#include "platform/ApplicationPaths.h"

namespace lirra::cleanup {

namespace {

const log::Logger& logger()
{
    static const log::Logger instance(std::string(platform::applicationIdentifier), "Cleanup");
    return instance;
}

// llama.cpp reports loading details at info level line by line; only its warnings and errors
// are worth a journal entry. It writes a line in pieces, each ending the line or not.
void forwardLog(ggml_log_level level, const char* text, void*)
{
    if (text == nullptr || (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR))
        return;
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (line.empty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR)
        logger().error(line);
    else
        logger().warning(line);
}

} // namespace

void LlamaBackend::ensureInitialized()
{
    static std::once_flag initialized;
    std::call_once(initialized, [] {
        // Loads ggml's backends once for the whole process, the speech networks' too.
        compute::cpuDevice();
        llama_log_set(&forwardLog, nullptr);
        llama_backend_init();
    });
}

bool LlamaBackend::hasGpu()
{
    ensureInitialized();
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const enum ggml_backend_dev_type type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU)
            return true;
    }
    return false;
}

} // namespace lirra::cleanup
