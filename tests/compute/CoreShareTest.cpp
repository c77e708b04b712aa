/*
 * Tests CoreShare, which leases threads out of a fixed number of cores. A lease returns its cores
 * when it is destroyed. A request gets at most the free cores, and it blocks while none are free.
 * An optional callback reports threads running other work, and those threads are subtracted from
 * what is granted. The last test checks that the process-wide share is sized to the physical core
 * count.
 */
#include "compute/ComputeThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace lirra::compute;

TEST(CoreShareTest, LoneComputationTakesWhatItWantsUpToTheFreeCores)
{
    CoreShare share(4);
    {
        // Asking for 8 of 4 cores gives 4. The lease ends with the block, so the later requests
        // see all 4 free: 2 are granted, then the remaining 2 of the 3 asked for.
        const CoreShare::Lease lease = share.acquire(8);
        EXPECT_EQ(lease.threads(), 4);
    }
    const CoreShare::Lease two = share.acquire(2);
    EXPECT_EQ(two.threads(), 2);
    const CoreShare::Lease rest = share.acquire(3);
    EXPECT_EQ(rest.threads(), 2);
}

TEST(CoreShareTest, ComputationsWaitWhileEveryCoreIsLeasedAndDivideTheReleasedOnes)
{
    CoreShare share(2);
    // Written by worker threads and polled by the main thread, so they must be atomic.
    std::atomic<int> granted[2] = { 0, 0 };
    std::vector<std::thread> threads;
    {
        const CoreShare::Lease all = share.acquire(2);
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                const CoreShare::Lease lease = share.acquire(2);
                granted[t] = lease.threads();
                // Both hold their core until both have one: neither can have taken both.
                while (granted[0] == 0 || granted[1] == 0)
                    std::this_thread::yield();
            });
        }
        // Waiting until both acquires are blocked makes sure they compete for the cores released
        // when the all lease ends.
        while (share.waiting() < 2)
            std::this_thread::yield();
        EXPECT_EQ(granted[0] + granted[1], 0);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(granted[0], 1);
    EXPECT_EQ(granted[1], 1);
}

TEST(CoreShareTest, ProcessShareCountsPhysicalCores)
{
    EXPECT_GE(physicalCores(), 1);
    EXPECT_LE(physicalCores(), static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u)));
    EXPECT_EQ(CoreShare::process().cores(), physicalCores());
}

TEST(CoreShareTest, CoresBusyWithOtherWorkAreLeftToIt)
{
    int running = 0;
    CoreShare share(4, [&] { return running; });
    // 4 cores minus 3 busy leaves 1.
    running = 3; // three other threads: one core is idle
    {
        const CoreShare::Lease lease = share.acquire(4);
        EXPECT_EQ(lease.threads(), 1);
    }
    // Even with more busy threads than cores, a grant never drops below one thread.
    running = 9; // all busy: still one thread, the caller's own
    {
        const CoreShare::Lease lease = share.acquire(4);
        EXPECT_EQ(lease.threads(), 1);
    }
    running = 0;
    const CoreShare::Lease first = share.acquire(2);
    running = 2; // the first lease's own threads are not others' work
    // With 2 of the 4 cores leased and the 2 running threads counted as that lease's own, 2 remain
    // for this request.
    const CoreShare::Lease second = share.acquire(4);
    EXPECT_EQ(second.threads(), 2);
}
