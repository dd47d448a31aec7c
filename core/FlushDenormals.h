#pragma once

#include <cstdint>

namespace kestrilon
{

/** Sets flush-to-zero and denormals-are-zero for its lifetime and restores the caller's
    floating-point control state afterwards, so decaying resonators never slow down on subnormal
    numbers: the MXCSR bits on x86, the FZ bit of FPCR on AArch64 (which covers both), nothing
    elsewhere. Every engine render runs inside one; nesting is harmless. Any thread, real-time safe. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

    /** True where this build can switch subnormals off at all. */
    static bool supported() noexcept;

private:
    uint64_t saved = 0;
};

} // namespace kestrilon
