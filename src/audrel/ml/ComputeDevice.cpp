#include "audrel/ml/ComputeDevice.h"

#include "audrel/ml/ComputeThreads.h"

#include "audrel/shared/AudrelLogger.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <mutex>
#include <string>

namespace audrel::ml {

namespace {

// ggml's own messages go to the journal: its warnings and errors as such, its chatter (which
// backend loaded, every repacked matrix) at debug level, never onto a command's stderr.
void forwardGgmlLog(ggml_log_level level, const char* text, void*)
{
    static const lirra::log::Logger logger(loggingSubsystem, "ggml");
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

ggml_backend_device* cpuDevice()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        ggml_log_set(&forwardGgmlLog, nullptr);
#ifdef LIRRA_GGML_BACKEND_DIR
        // The prebuilt ggml ships its CPU backend as one library per instruction set.
        ggml_backend_load_all_from_path(LIRRA_GGML_BACKEND_DIR);
#endif
    });
    ggml_backend_device* device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (device == nullptr)
        throw ModelError(ModelError::Kind::runtime, "ggml has no CPU backend");
    return device;
}

// The one place where compute units become a ggml device. Lirra builds ggml with its CPU
// backend only, so every choice runs on the CPU; a GPU backend, once built and present
// (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_GPU) returning a device), would serve
// cpuAndGPU and all here, and cpuOnly would stay on the CPU.
ggml_backend_device* computeDevice(ComputeUnits units)
{
    switch (units) {
    case ComputeUnits::cpuOnly:
    case ComputeUnits::cpuAndGPU:
    case ComputeUnits::all:
    case ComputeUnits::cpuAndNeuralEngine:
        break;
    }
    return cpuDevice();
}

int threadCount(const ModelConfiguration& configuration)
{
    if (configuration.threads > 0)
        return configuration.threads;
    return physicalCores();
}

} // namespace audrel::ml
