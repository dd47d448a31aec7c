/*
 * Replaces the C heap functions and pthread_mutex_lock for the executable and counts the calls a
 * thread makes while at least one guard lives on it. Each replacement adds to a per-thread
 * counter, then forwards to glibc's own entry point or, for the lock, to the next definition that
 * dlsym finds. A guard copies the counters when it is built and its getters subtract those copies
 * from the running totals, so nothing is ever reset.
 */
#include "tests/support/AllocationGuard.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

// The sanitizers bring their own allocators (and ThreadSanitizer its own lock interceptors):
// replacing malloc or pthread_mutex_lock under them crashes before main.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KESTRILON_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define KESTRILON_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef KESTRILON_COUNT_ALLOCATIONS
 #define KESTRILON_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Static thread-local storage of the executable: reading it never allocates.
__thread int guardDepth = 0;
__thread long allocationCount = 0;
__thread long freeCount = 0;
__thread long lockCount = 0;
} // namespace

namespace kestrilon::test
{

AllocationGuard::AllocationGuard()
    : startAllocations (allocationCount), startFrees (freeCount), startLocks (lockCount)
{
    // A depth rather than a flag, so guards can nest: when the inner one ends, 2 drops to 1 and
    // the outer one goes on counting.
    ++guardDepth;
}

AllocationGuard::~AllocationGuard() { --guardDepth; }

// Meaningful only on the constructing thread, since the counter read is the calling thread's own.
// A total of 5 at construction and 8 now gives 3.
long AllocationGuard::allocations() const { return allocationCount - startAllocations; }
long AllocationGuard::frees() const { return freeCount - startFrees; }
long AllocationGuard::locks() const { return lockCount - startLocks; }

bool AllocationGuard::available() { return KESTRILON_COUNT_ALLOCATIONS != 0; }

} // namespace kestrilon::test

#if KESTRILON_COUNT_ALLOCATIONS

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);

static inline void countAllocation()
{
    if (guardDepth > 0)
        ++allocationCount;
}

static inline void countFree (void* p)
{
    if (p != nullptr && guardDepth > 0)
        ++freeCount;
}

__attribute__ ((visibility ("default"))) void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

__attribute__ ((visibility ("default"))) void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

// Counts as one allocation whatever it does; no free is counted even when the block moves.
__attribute__ ((visibility ("default"))) void* realloc (void* p, size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}

__attribute__ ((visibility ("default"))) void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

__attribute__ ((visibility ("default"))) void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

__attribute__ ((visibility ("default"))) void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

__attribute__ ((visibility ("default"))) int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation();
    // The mask test finds powers of two: 24 & 23 is 16, so 24 is refused, though the call has been
    // counted.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr && size != 0)
        return ENOMEM;
    *out = p;
    return 0;
}

using MutexLockFn = int (*) (pthread_mutex_t*);

static MutexLockFn realMutexLockFn = nullptr;

static MutexLockFn realMutexLock()
{
    // RTLD_NEXT looks past this definition; calling pthread_mutex_lock by name would re-enter the
    // replacement below without end.
    if (realMutexLockFn == nullptr)
        realMutexLockFn = reinterpret_cast<MutexLockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return realMutexLockFn;
}

__attribute__ ((visibility ("default"))) int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (guardDepth > 0)
        ++lockCount;
    return realMutexLock() (m);
}

// Resolve the real lock before any thread can race for it.
__attribute__ ((constructor (101))) static void resolveRealMutexLock() { (void) realMutexLock(); }
}

#endif
