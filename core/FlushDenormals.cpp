/*
 * Saves the thread's floating-point control register, sets the flush bits and writes the saved
 * value back at the end of the scope, with the register chosen at compile time and no action on
 * other processors.
 */
#include "core/FlushDenormals.h"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KESTRILON_FTZ_X86 1
#elif defined(__aarch64__)
#define KESTRILON_FTZ_ARM64 1
#endif

namespace kestrilon
{

namespace
{
#if KESTRILON_FTZ_ARM64
uint64_t readFpcr() noexcept
{
    uint64_t value = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(value));
    return value;
}

void writeFpcr (uint64_t value) noexcept { asm volatile ("msr fpcr, %0" : : "r"(value)); }
#endif
} // namespace

ScopedFlushDenormals::ScopedFlushDenormals() noexcept
{
#if KESTRILON_FTZ_X86
    saved = _mm_getcsr();
    _mm_setcsr ((unsigned int) saved | 0x8040u); // flush to zero (bit 15), denormals are zero (bit 6)
#elif KESTRILON_FTZ_ARM64
    saved = readFpcr();
    writeFpcr (saved | (uint64_t (1) << 24)); // FZ: subnormal inputs and results become zero
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
#if KESTRILON_FTZ_X86
    // The whole register is restored, so other control changes made inside the scope are undone
    // too, and nested scopes must end in reverse order.
    _mm_setcsr ((unsigned int) saved);
#elif KESTRILON_FTZ_ARM64
    writeFpcr (saved);
#endif
}

bool ScopedFlushDenormals::supported() noexcept
{
#if KESTRILON_FTZ_X86 || KESTRILON_FTZ_ARM64
    return true;
#else
    return false;
#endif
}

} // namespace kestrilon
