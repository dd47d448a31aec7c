// Time-blocked kernel of the modal bank. A group of modes stays in registers for the whole
// sub-block; each sample's contribution of the group goes into per-sample partial sums, which
// are reduced to the output samples once all groups have run. The recurrence itself is the
// reference loop's, operation for operation (multiply, then add, no fused steps), so every mode's
// state is the same as the scalar loop's; only the output sums are formed differently (in another
// order, with fused multiply-adds).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sheet/bank/ModeBankKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "sheet/bank/ModeBankKernel.h"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace kestrilon::sheet::bank_kernel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
// The scratch buffers, their padding and the scalar tails are sized for at most 16 float lanes
// (512-bit vectors); wider targets run on 512 bits.
using FloatTag = hn::CappedTag<float, 16>;

// Vectors per group: as many as the register file holds with the state, coefficients and sums.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr int groupVectors = 8;
constexpr int rampGroupVectors = 8;
#else
constexpr int groupVectors = 4;
constexpr int rampGroupVectors = 3;
#endif
static_assert (groupVectors <= maxGroupVectors, "the padding must cover a whole group");

// Partial sums of one sample sit together, gain sums then slope sums for each output, so that the
// accumulators of a sample share cache lines and never alias one another 4 KB apart.
HWY_INLINE int partialSum (int outputs, int s, int c)
{
    return ((s * outputs + c) * 2) * maxLanes;
}

// NI inputs (-1: run-time count), NO outputs (-1: run-time count), G vectors per group.
template <int NI, int NO, bool Ramp, int G>
HWY_INLINE void runGroup (const SubBlock& b, int k)
{
    const FloatTag d;
    using V = hn::Vec<decltype (d)>;
    const int N = (int) hn::Lanes (d);
    const int ni = NI >= 0 ? NI : b.inputs;
    const int no = NO >= 0 ? NO : b.outputs;

    V y1[G], y2[G];
    for (int j = 0; j < G; ++j)
    {
        y1[j] = hn::Load (d, b.y1 + k + j * N);
        y2[j] = hn::Load (d, b.y2 + k + j * N);
    }

    for (int s = 0; s < b.len; ++s)
    {
        V v[G];
        for (int j = 0; j < G; ++j)
        {
            const int m = k + j * N;
            v[j] = hn::Add (hn::Mul (hn::Load (d, b.a2 + m), y2[j]), hn::Mul (hn::Load (d, b.a1 + m), y1[j]));
        }
        for (int i = 0; i < ni; ++i)
        {
            const V x = hn::Set (d, b.in[i][s]);
            for (int j = 0; j < G; ++j)
                v[j] = hn::Add (v[j], hn::Mul (hn::Load (d, b.inGain[i] + k + j * N), x));
        }
        for (int j = 0; j < G; ++j)
        {
            y2[j] = y1[j];
            y1[j] = v[j];
        }
        for (int c = 0; c < no; ++c)
        {
            float* acc = b.scratch + partialSum (no, s, c);
            V t = hn::Mul (hn::Load (d, b.outGain[c] + k), v[0]);
            for (int j = 1; j < G; ++j)
                t = hn::MulAdd (hn::Load (d, b.outGain[c] + k + j * N), v[j], t);
            hn::Store (hn::Add (hn::Load (d, acc), t), d, acc);
            if (Ramp)
            {
                float* accS = acc + maxLanes;
                V u = hn::Mul (hn::Load (d, b.outSlope[c] + k), v[0]);
                for (int j = 1; j < G; ++j)
                    u = hn::MulAdd (hn::Load (d, b.outSlope[c] + k + j * N), v[j], u);
                hn::Store (hn::Add (hn::Load (d, accS), u), d, accS);
            }
        }
    }

    for (int j = 0; j < G; ++j)
    {
        hn::Store (y1[j], d, b.y1 + k + j * N);
        hn::Store (y2[j], d, b.y2 + k + j * N);
    }
}

template <int NI, int NO, bool Ramp>
HWY_INLINE void runAll (const SubBlock& b)
{
    const FloatTag d;
    const int N = (int) hn::Lanes (d);
    const int modes = (b.modes + N - 1) / N * N;
    int k = 0;
    constexpr int G = Ramp ? rampGroupVectors : groupVectors;
    for (; k + G * N <= modes; k += G * N)
        runGroup<NI, NO, Ramp, G> (b, k);
    for (; k < modes; k += N)
        runGroup<NI, NO, Ramp, 1> (b, k);
}

template <bool Ramp>
HWY_INLINE void dispatchChannels (const SubBlock& b)
{
    if (b.outputs == 2)
    {
        switch (b.inputs)
        {
            case 0: return runAll<0, 2, Ramp> (b);
            case 1: return runAll<1, 2, Ramp> (b);
            case 2: return runAll<2, 2, Ramp> (b);
            default: return runAll<-1, 2, Ramp> (b);
        }
    }
    if (b.outputs == 1)
    {
        switch (b.inputs)
        {
            case 0: return runAll<0, 1, Ramp> (b);
            case 1: return runAll<1, 1, Ramp> (b);
            default: return runAll<-1, 1, Ramp> (b);
        }
    }
    runAll<-1, -1, Ramp> (b);
}

void RunSubBlock (const SubBlock& b)
{
    const FloatTag d;
    const int sums = b.len * b.outputs * 2;
    for (int i = 0; i < sums; ++i)
        hn::Store (hn::Zero (d), d, b.scratch + i * maxLanes);

    if (b.ramping)
        dispatchChannels<true> (b);
    else
        dispatchChannels<false> (b);

    for (int c = 0; c < b.outputs; ++c)
    {
        float* out = b.out[c];
        for (int s = 0; s < b.len; ++s)
        {
            const float* acc = b.scratch + partialSum (b.outputs, s, c);
            float sum = hn::GetLane (hn::SumOfLanes (d, hn::Load (d, acc)));
            if (b.ramping)
            {
                const float t = (float) std::min (b.samplesBefore + s + 1, 64);
                sum += t * hn::GetLane (hn::SumOfLanes (d, hn::Load (d, acc + maxLanes)));
            }
            out[s] += sum;
        }
    }
}

void AdvanceGains (float* gain, const float* slope, int n, float t)
{
    const FloatTag d;
    const int N = (int) hn::Lanes (d);
    const auto vt = hn::Set (d, t);
    for (int k = 0; k < n; k += N)
        hn::Store (hn::Add (hn::Load (d, gain + k), hn::Mul (vt, hn::Load (d, slope + k))), d, gain + k);
}

bool PlanGlides (float* gain, const float* target, float* slope, int n, float smoothing)
{
    const FloatTag d;
    const int N = (int) hn::Lanes (d);
    const auto share = hn::Set (d, smoothing);
    const auto frame = hn::Set (d, 64.0f);
    const auto perSample = hn::Set (d, 1.0f / 64.0f); // exact: x / 64 and x * 2^-6 round alike
    const auto tiny = hn::Set (d, 1e-9f);
    const auto zero = hn::Zero (d);
    auto any = hn::FirstN (d, 0);
    for (int k = 0; k < n; k += N)
    {
        const auto g = hn::Load (d, gain + k);
        const auto tg = hn::Load (d, target + k);
        const auto dist = hn::Sub (tg, g);
        const auto sl = hn::Mul (hn::Mul (share, dist), perSample);
        const auto moves = hn::Ne (hn::Add (g, hn::Mul (frame, sl)), g);
        const auto glide = hn::And (hn::Ge (hn::Abs (dist), tiny), moves);
        hn::Store (hn::IfThenElse (glide, sl, zero), d, slope + k);
        hn::Store (hn::IfThenElse (glide, g, tg), d, gain + k);
        any = hn::Or (any, glide);
    }
    return ! hn::AllFalse (d, any);
}

float LargestMagnitude (const float* y1, const float* y2, int n)
{
    const FloatTag d;
    const int N = (int) hn::Lanes (d);
    auto m = hn::Zero (d);
    for (int k = 0; k < n; k += N)
        m = hn::Max (m, hn::Max (hn::Abs (hn::Load (d, y1 + k)), hn::Abs (hn::Load (d, y2 + k))));
    return hn::GetLane (hn::MaxOfLanes (d, m));
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace kestrilon::sheet::bank_kernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrilon::sheet::bank_kernel
{

HWY_EXPORT (RunSubBlock);
HWY_EXPORT (AdvanceGains);
HWY_EXPORT (PlanGlides);
HWY_EXPORT (LargestMagnitude);
HWY_EXPORT (TargetName);

void advanceGains (float* gain, const float* slope, int n, float t)
{
    HWY_DYNAMIC_DISPATCH (AdvanceGains) (gain, slope, n, t);
}

bool planGlides (float* gain, const float* target, float* slope, int n, float smoothing)
{
    return HWY_DYNAMIC_DISPATCH (PlanGlides) (gain, target, slope, n, smoothing);
}

float largestMagnitude (const float* y1, const float* y2, int n)
{
    return HWY_DYNAMIC_DISPATCH (LargestMagnitude) (y1, y2, n);
}

void runSimd (const SubBlock& block)
{
    HWY_DYNAMIC_DISPATCH (RunSubBlock) (block);
}

const char* simdTargetName()
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

void runReference (const SubBlock& b)
{
    for (int s = 0; s < b.len; ++s)
    {
        const float x0 = b.inputs > 0 ? b.in[0][s] : 0.0f;
        for (int k = 0; k < b.modes; ++k)
        {
            float v = b.a2[k] * b.y2[k] + b.a1[k] * b.y1[k] + b.inGain[0][k] * x0;
            for (int i = 1; i < b.inputs; ++i)
                v += b.inGain[i][k] * b.in[i][s];
            b.y2[k] = b.y1[k];
            b.y1[k] = v;
        }
        for (int c = 0; c < b.outputs; ++c)
        {
            float sum = 0.0f;
            if (b.ramping)
            {
                const float t = (float) std::min (b.samplesBefore + s + 1, 64);
                for (int k = 0; k < b.modes; ++k)
                    sum += (b.outGain[c][k] + t * b.outSlope[c][k]) * b.y1[k];
            }
            else
            {
                for (int k = 0; k < b.modes; ++k)
                    sum += b.outGain[c][k] * b.y1[k];
            }
            b.out[c][s] += sum;
        }
    }
}

} // namespace kestrilon::sheet::bank_kernel
#endif
