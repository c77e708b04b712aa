#include "audrel/ml/ComputeDevice.h"

#include "audrel/ml/ComputeThreads.h"
#include "audrel/ml/GgmlLog.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace audrel::ml {

namespace {

#ifdef LIRRA_GGML_BACKEND_DIR
// An installed release ships the CPU backends in its lib folder beside bin/; a build uses the
// folder it was linked against.
std::string backendFolder()
{
    std::error_code error;
    const auto release = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "lib";
    if (!error && std::filesystem::exists(release / "libggml-cpu-x64.so", error))
        return release.string();
    return LIRRA_GGML_BACKEND_DIR;
}
#endif

} // namespace

ggml_backend_device* cpuDevice()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        routeGgmlLogToJournal();
#ifdef LIRRA_GGML_BACKEND_DIR
        // The prebuilt ggml ships its CPU backend as one library per instruction set.
        ggml_backend_load_all_from_path(backendFolder().c_str());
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
