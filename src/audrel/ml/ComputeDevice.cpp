#include "audrel/ml/ComputeDevice.h"

#include "audrel/ml/GgmlLog.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <mutex>
#include <thread>

namespace audrel::ml {

ggml_backend_device* cpuDevice()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        routeGgmlLogToJournal();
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
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

} // namespace audrel::ml
