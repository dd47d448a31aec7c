// Dot product of the contact's basis-function products with one mode's eigenvector: the mode's
// shape at the contact point. Four vector accumulators hide the add latency.
// The coupled-mode passes: the free step, the force step, and both fused into one pass (the force
// of one sample and the free step of the next), which reads and writes each slot's state once.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sheet/scrape/ScrapeKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "sheet/scrape/ScrapeKernel.h"

#ifndef KESTRILON_SCRAPE_KERNEL_SCALAR
#define KESTRILON_SCRAPE_KERNEL_SCALAR
namespace kestrilon::sheet::scrape_kernel
{
// The scalar loops from slot `from` on: the whole reference, and the tails of the SIMD kernels.
inline double freeStepFrom (const Slots& s, int from, double vs)
{
    for (int j = from; j < s.count; ++j)
    {
        const double q = s.q[j], p = s.p[j];
        const double qn = s.phi11[j] * q + s.phi12[j] * p;
        const double pn = s.phi21[j] * q + s.phi22[j] * p;
        s.q[j] = qn;
        s.p[j] = pn;
        vs += pn * s.bandShape[j];
    }
    return vs;
}

inline void forceStepFrom (const Slots& s, int from, double F, double& l, double& r)
{
    for (int j = from; j < s.count; ++j)
    {
        if (F != 0.0)
        {
            const double g = F * s.rawShape[j];
            s.q[j] += g * s.dispResponse[j];
            s.p[j] += g * s.velResponse[j];
        }
        l += s.p[j] * s.pickupL[j];
        r += s.p[j] * s.pickupR[j];
    }
}
} // namespace kestrilon::sheet::scrape_kernel
#endif

HWY_BEFORE_NAMESPACE();
namespace kestrilon::sheet::scrape_kernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
// The scratch buffers, their padding and the scalar tails are sized for at most 16 float lanes
// (512-bit vectors); wider targets run on 512 bits.
using FloatTag = hn::CappedTag<float, 16>;
using DoubleTag = hn::CappedTag<double, 8>;

constexpr int prefetchAhead = 512; // floats: 2 KB

float Dot (const float* a, const float* b, int n)
{
    const FloatTag d;
    const int L = (int) hn::Lanes (d);
    auto s0 = hn::Zero (d), s1 = hn::Zero (d), s2 = hn::Zero (d), s3 = hn::Zero (d);
    int k = 0;
    for (; k + 4 * L <= n; k += 4 * L)
    {
        // The eigenvector streams in from the outer caches: ask for its lines ahead of use.
        for (int line = 0; line < 4 * L; line += 16)
            hwy::Prefetch (b + k + prefetchAhead + line);
        s0 = hn::MulAdd (hn::LoadU (d, a + k), hn::LoadU (d, b + k), s0);
        s1 = hn::MulAdd (hn::LoadU (d, a + k + L), hn::LoadU (d, b + k + L), s1);
        s2 = hn::MulAdd (hn::LoadU (d, a + k + 2 * L), hn::LoadU (d, b + k + 2 * L), s2);
        s3 = hn::MulAdd (hn::LoadU (d, a + k + 3 * L), hn::LoadU (d, b + k + 3 * L), s3);
    }
    for (; k + L <= n; k += L)
        s0 = hn::MulAdd (hn::LoadU (d, a + k), hn::LoadU (d, b + k), s0);
    float sum = hn::GetLane (hn::SumOfLanes (d, hn::Add (hn::Add (s0, s1), hn::Add (s2, s3))));
    for (; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

// The pieces of the passes for one vector of slots from j. The force: q and p take F times the
// shape and the one-sample responses, then the pickup sums read p.
template <bool Forced, class D, class V>
HWY_INLINE void ForceVector (D d, const Slots& s, int j, V f, V& q, V& p, V& l, V& r)
{
    if (Forced)
    {
        const auto g = hn::Mul (f, hn::LoadU (d, s.rawShape + j));
        q = hn::Add (q, hn::Mul (g, hn::LoadU (d, s.dispResponse + j)));
        p = hn::Add (p, hn::Mul (g, hn::LoadU (d, s.velResponse + j)));
    }
    l = hn::MulAdd (p, hn::LoadU (d, s.pickupL + j), l);
    r = hn::MulAdd (p, hn::LoadU (d, s.pickupR + j), r);
}

// The free step from (q, p), stored, and its contact-velocity sum.
template <class D, class V>
HWY_INLINE void FreeVector (D d, const Slots& s, int j, V q, V p, V& v)
{
    const auto qn = hn::Add (hn::Mul (hn::LoadU (d, s.phi11 + j), q), hn::Mul (hn::LoadU (d, s.phi12 + j), p));
    const auto pn = hn::Add (hn::Mul (hn::LoadU (d, s.phi21 + j), q), hn::Mul (hn::LoadU (d, s.phi22 + j), p));
    hn::StoreU (qn, d, s.q + j);
    hn::StoreU (pn, d, s.p + j);
    v = hn::MulAdd (pn, hn::LoadU (d, s.bandShape + j), v);
}

// Each pass works on a local copy of the slot pointers, so that its stores into q and p cannot
// alias them, and keeps two sets of sums (even and odd vectors).
double FreeStep (const Slots& slots)
{
    const Slots s = slots;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    auto v0 = hn::Zero (d), v1 = hn::Zero (d);
    int j = 0;
    for (; j + 2 * L <= s.count; j += 2 * L)
    {
        FreeVector (d, s, j, hn::LoadU (d, s.q + j), hn::LoadU (d, s.p + j), v0);
        FreeVector (d, s, j + L, hn::LoadU (d, s.q + j + L), hn::LoadU (d, s.p + j + L), v1);
    }
    for (; j + L <= s.count; j += L)
        FreeVector (d, s, j, hn::LoadU (d, s.q + j), hn::LoadU (d, s.p + j), v0);
    return freeStepFrom (s, j, hn::GetLane (hn::SumOfLanes (d, hn::Add (v0, v1))));
}

template <bool Forced>
HWY_INLINE void ForceStepT (const Slots& slots, double F, double& left, double& right)
{
    const Slots s = slots;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    const auto f = hn::Set (d, F);
    auto l = hn::Zero (d), r = hn::Zero (d);
    int j = 0;
    for (; j + L <= s.count; j += L)
    {
        auto q = hn::LoadU (d, s.q + j), p = hn::LoadU (d, s.p + j);
        ForceVector<Forced> (d, s, j, f, q, p, l, r);
        if (Forced)
        {
            hn::StoreU (q, d, s.q + j);
            hn::StoreU (p, d, s.p + j);
        }
    }
    left = hn::GetLane (hn::SumOfLanes (d, l));
    right = hn::GetLane (hn::SumOfLanes (d, r));
    forceStepFrom (s, j, F, left, right);
}

void ForceStep (const Slots& s, double F, double& left, double& right)
{
    if (F != 0.0)
        ForceStepT<true> (s, F, left, right);
    else
        ForceStepT<false> (s, F, left, right);
}

template <bool Forced>
HWY_INLINE double ForceThenFreeStepT (const Slots& slots, double F, double& left, double& right)
{
    const Slots s = slots;
    const DoubleTag d;
    const int L = (int) hn::Lanes (d);
    const auto f = hn::Set (d, F);
    auto l0 = hn::Zero (d), r0 = hn::Zero (d), v0 = hn::Zero (d);
    auto l1 = hn::Zero (d), r1 = hn::Zero (d), v1 = hn::Zero (d);
    int j = 0;
    for (; j + 2 * L <= s.count; j += 2 * L)
    {
        auto q = hn::LoadU (d, s.q + j), p = hn::LoadU (d, s.p + j);
        ForceVector<Forced> (d, s, j, f, q, p, l0, r0);
        FreeVector (d, s, j, q, p, v0);
        auto q1 = hn::LoadU (d, s.q + j + L), p1 = hn::LoadU (d, s.p + j + L);
        ForceVector<Forced> (d, s, j + L, f, q1, p1, l1, r1);
        FreeVector (d, s, j + L, q1, p1, v1);
    }
    for (; j + L <= s.count; j += L)
    {
        auto q = hn::LoadU (d, s.q + j), p = hn::LoadU (d, s.p + j);
        ForceVector<Forced> (d, s, j, f, q, p, l0, r0);
        FreeVector (d, s, j, q, p, v0);
    }
    left = hn::GetLane (hn::SumOfLanes (d, hn::Add (l0, l1)));
    right = hn::GetLane (hn::SumOfLanes (d, hn::Add (r0, r1)));
    // The last slots in scalar form: their force first, then their free step.
    forceStepFrom (s, j, F, left, right);
    return freeStepFrom (s, j, hn::GetLane (hn::SumOfLanes (d, hn::Add (v0, v1))));
}

double ForceThenFreeStep (const Slots& s, double F, double& left, double& right)
{
    return F != 0.0 ? ForceThenFreeStepT<true> (s, F, left, right) : ForceThenFreeStepT<false> (s, F, left, right);
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace kestrilon::sheet::scrape_kernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrilon::sheet::scrape_kernel
{

HWY_EXPORT (Dot);
HWY_EXPORT (TargetName);
HWY_EXPORT (FreeStep);
HWY_EXPORT (ForceStep);
HWY_EXPORT (ForceThenFreeStep);

double forceThenFreeStep (const Slots& s, double F, double& left, double& right)
{
    return HWY_DYNAMIC_DISPATCH (ForceThenFreeStep) (s, F, left, right);
}

double forceThenFreeStepReference (const Slots& s, double F, double& left, double& right)
{
    forceStepReference (s, F, left, right);
    return freeStepReference (s);
}

double freeStep (const Slots& s)
{
    return HWY_DYNAMIC_DISPATCH (FreeStep) (s);
}

void forceStep (const Slots& s, double F, double& left, double& right)
{
    HWY_DYNAMIC_DISPATCH (ForceStep) (s, F, left, right);
}

double freeStepReference (const Slots& s)
{
    return freeStepFrom (s, 0, 0.0);
}

void forceStepReference (const Slots& s, double F, double& left, double& right)
{
    left = right = 0.0;
    forceStepFrom (s, 0, F, left, right);
}

float dot (const float* a, const float* b, int n)
{
    return HWY_DYNAMIC_DISPATCH (Dot) (a, b, n);
}

float dotReference (const float* a, const float* b, int n)
{
    float sum = 0.0f;
    for (int k = 0; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

const char* targetName()
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

} // namespace kestrilon::sheet::scrape_kernel
#endif
