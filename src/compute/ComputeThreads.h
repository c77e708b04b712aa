#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

struct ggml_threadpool;
struct ggml_backend;

namespace lirra::compute {

// The processor cores this process may run on, one per physical core: a second hardware thread
// of a core adds little to ggml's kernels and its spinning waits take the sibling's time.
int physicalCores();

// The cores every ggml computation of the process shares. A computation leases some before it
// starts and returns them when done, so concurrent predictions divide the cores among
// themselves instead of each starting a thread on every core: ggml's threads wait for each
// other by spinning, and more threads than cores stall them all.
//
// Cores that other programs keep busy count as taken too: a thread without a core of its own
// stalls every other thread of its computation at the next operation, so a computation on a
// busy desktop runs on fewer threads rather than on more threads than free cores.
class CoreShare {
public:
    // `running` says how many threads besides the caller run at the moment, this share's
    // computations included (the process's share asks the kernel).
    explicit CoreShare(int cores, std::function<int()> running = [] { return 0; });
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;

    // The process's share, of physicalCores().
    static CoreShare& process();

    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        int threads() const { return threads_; }

    private:
        friend class CoreShare;
        Lease(CoreShare& share, int threads) : share_(share), threads_(threads) {}
        CoreShare& share_;
        int threads_;
    };

    // Between 1 and `wanted` cores: every free one for a lone computation, an even part of them
    // when others wait too; at least one, however busy the machine. Waits while this share's
    // cores are all leased.
    Lease acquire(int wanted);

    int cores() const { return cores_; }
    // Computations waiting for a core now.
    int waiting();

private:
    void release(int threads);

    const int cores_;
    const std::function<int()> running_;
    std::mutex mutex_;
    std::condition_variable released_;
    int leased_ = 0;
    int waiting_ = 0;
};

// A ggml thread pool that lives as long as its owner, so a computation starts no threads. Its
// workers sleep between graphs, leaving the cores to the rest of the desktop.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    ggml_threadpool* get() const { return pool_; }
    int threads() const { return threads_; }

    // Lets a CPU backend compute with this pool (at most threads() threads per graph).
    void attach(ggml_backend* backend) const;

private:
    ggml_threadpool* pool_ = nullptr;
    int threads_;
};

} // namespace lirra::compute
