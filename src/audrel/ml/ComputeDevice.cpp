#include "audrel/ml/ComputeDevice.h"

#include "compute/ComputeThreads.h"
#include "compute/CpuBackend.h"

namespace audrel::ml {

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
    return lirra::compute::cpuDevice();
}

int threadCount(const ModelConfiguration& configuration)
{
    if (configuration.threads > 0)
        return configuration.threads;
    return lirra::compute::physicalCores();
}

} // namespace audrel::ml
