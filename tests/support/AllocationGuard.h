#pragma once

namespace kestrilon::test
{

/** Counts heap calls (malloc, calloc, realloc, free, the aligned forms and so every operator new
    and delete) and mutex locks made on the constructing thread while the guard lives.
    The counting comes from replacements of those functions linked into every test executable.
    Under the sanitizers the replacements are absent and `available()` is false. */
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    long allocations() const;
    long frees() const;
    long locks() const;

    /** True when this build counts; tests skip their real-time checks otherwise. */
    static bool available();

private:
    long startAllocations, startFrees, startLocks;
};

} // namespace kestrilon::test

/** Skips the current test where the allocation counter is not built in. */
#define KESTRILON_REQUIRE_ALLOCATION_COUNTING()                                         \
    do {                                                                                 \
        if (! ::kestrilon::test::AllocationGuard::available())                           \
            GTEST_SKIP() << "allocation counting is not available in this build";        \
    } while (false)
