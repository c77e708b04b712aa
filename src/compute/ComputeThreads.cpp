#include "compute/ComputeThreads.h"

#include "compute/ComputeError.h"
#include "compute/CpuBackend.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace lirra::compute {

namespace {

// A prediction is one graph and the next comes long after: the workers sleep as soon as a graph
// is done instead of polling for the next one (ggml's default polls for tens of milliseconds),
// so they hold no core between predictions and CoreShare does not count them as busy.
constexpr std::uint32_t pollingLevel = 0;

// -1 when the kernel does not say.
int topologyValue(int cpu, const char* name)
{
    std::ifstream file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + name);
    int value = -1;
    file >> value;
    return file ? value : -1;
}

template <typename Function>
Function cpuFunction(const char* name)
{
    return reinterpret_cast<Function>(ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(cpuDevice()), name));
}

// Threads the kernel has running or ready to run now (the fourth field of /proc/loadavg,
// "running/total"), the calling one included; 1 when it cannot say.
int runnableThreads()
{
    std::ifstream file("/proc/loadavg");
    double average = 0;
    int running = 1;
    file >> average >> average >> average >> running;
    return file ? running : 1;
}

} // namespace

int physicalCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
    std::set<std::pair<int, int>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        const int package = topologyValue(cpu, "physical_package_id");
        const int core = topologyValue(cpu, "core_id");
        // Without a topology every processor counts as its own core.
        cores.emplace(package, core < 0 ? -1 - cpu : core);
    }
    return std::max(static_cast<int>(cores.size()), 1);
}

CoreShare::CoreShare(int cores, std::function<int()> running)
    : cores_(std::max(cores, 1))
    , running_(std::move(running))
{
}

CoreShare& CoreShare::process()
{
    static CoreShare share(physicalCores(), [] { return runnableThreads() - 1; });
    return share;
}

CoreShare::Lease CoreShare::acquire(int wanted)
{
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait(lock, [this] { return leased_ < cores_; });
    --waiting_;
    const int free = cores_ - leased_;
    const int busyElsewhere = std::max(running_() - leased_, 0);
    const int idle = std::max(free - busyElsewhere, 1);
    const int share = std::max(idle / (waiting_ + 1), 1);
    const int threads = std::clamp(std::min(wanted, share), 1, free);
    leased_ += threads;
    return Lease(*this, threads);
}

int CoreShare::waiting()
{
    const std::lock_guard lock(mutex_);
    return waiting_;
}

void CoreShare::release(int threads)
{
    {
        const std::lock_guard lock(mutex_);
        leased_ -= threads;
    }
    released_.notify_all();
}

CoreShare::Lease::~Lease() { share_.release(threads_); }

ThreadPool::ThreadPool(int threads) : threads_(std::max(threads, 1))
{
    const auto create = cpuFunction<ggml_threadpool_t (*)(ggml_threadpool_params*)>("ggml_threadpool_new");
    if (create == nullptr)
        throw ComputeError("ggml's CPU backend has no thread pool");
    ggml_threadpool_params params = ggml_threadpool_params_default(threads_);
    params.poll = pollingLevel;
    pool_ = create(&params);
    if (pool_ == nullptr)
        throw ComputeError("ggml could not start its threads");
}

ThreadPool::~ThreadPool()
{
    if (const auto free = cpuFunction<void (*)(ggml_threadpool_t)>("ggml_threadpool_free"))
        free(pool_);
}

void ThreadPool::attach(ggml_backend* backend) const
{
    if (ggml_backend_get_device(backend) != cpuDevice())
        return;
    if (const auto set = cpuFunction<void (*)(ggml_backend_t, ggml_threadpool_t)>("ggml_backend_cpu_set_threadpool"))
        set(backend, pool_);
}

} // namespace lirra::compute
