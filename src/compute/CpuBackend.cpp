#include "compute/CpuBackend.h"

#include "compute/ComputeError.h"
#include "compute/GgmlLog.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace lirra::compute {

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
        throw ComputeError("ggml has no CPU backend");
    return device;
}

} // namespace lirra::compute
