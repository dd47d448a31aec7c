// The allocation guard is what every real-time test rests on: it must see each kind of heap call
// and lock on its own thread, and nothing on other threads.
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using kestrilon::test::AllocationGuard;

TEST (AllocationGuard, CountsHeapCallsAndLocksOnItsThread)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();

    std::mutex m;
    AllocationGuard guard;
    EXPECT_EQ (guard.allocations(), 0);

    auto p = std::make_unique<int> (3);
    std::vector<float> v (100);
    void* raw = std::malloc (16);
    raw = std::realloc (raw, 64);
    std::free (raw);
    void* aligned = nullptr;
    ASSERT_EQ (posix_memalign (&aligned, 64, 256), 0);
    std::free (aligned);
    { std::lock_guard<std::mutex> lock (m); }

    EXPECT_EQ (guard.allocations(), 5);
    EXPECT_EQ (guard.frees(), 2);
    EXPECT_EQ (guard.locks(), 1);
}

TEST (AllocationGuard, IgnoresOtherThreadsAndQuietCode)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();

    AllocationGuard guard;
    float sum = 0.0f;
    float buffer[64] = {};
    for (float& x : buffer)
        sum += (x += 1.0f);
    EXPECT_EQ (sum, 64.0f);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

TEST (AllocationGuard, DoesNotCountAnotherThreadsAllocations)
{
    KESTRILON_REQUIRE_ALLOCATION_COUNTING();

    std::vector<int>* made = nullptr;
    std::thread worker;
    {
        AllocationGuard guard;
        const long before = guard.allocations();
        // The worker is started before the guard's counting matters: count only what this thread did.
        worker = std::thread ([&made] { made = new std::vector<int> (1000); });
        const long afterStart = guard.allocations();
        worker.join();
        EXPECT_EQ (guard.allocations(), afterStart) << "the worker's allocation was counted here";
        EXPECT_GE (afterStart, before);
    }
    delete made;
}
