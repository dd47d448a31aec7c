// The plate bank's resonator loop, one copy per instruction set, chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "reverb/engine/PlateBankKernel.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "reverb/engine/PlateBankKernel.h"

#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace kestrilon
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The kernel's vectors hold at most 16 floats, so wide scalable vectors (SVE) never run past the
// bank's padding or the scratch accumulators.
using Tag = hn::CappedTag<float, plateKernelMaxLanes>;

// Independent resonator vectors kept in registers while a group runs through the whole block:
// enough to hide the latency of the two-sample recurrence. On 16-register targets (AVX2, SSE4, SSSE3) the four groups of seven vectors spill; loading the
// three gains from L1 every sample instead measured 1.3 to 1.4 times slower there (and groups of two
// vectors slower still), so every target keeps them in registers.
constexpr int groupVectors = 4;

static_assert (hn::MaxLanes (Tag()) <= plateKernelMaxLanes, "the accumulators hold 16 lanes per sample");
static_assert (hn::MaxLanes (Tag()) * groupVectors <= plateKernelModeQuantum
                   && plateKernelModeQuantum % (hn::MaxLanes (Tag()) * groupVectors) == 0,
               "a group of resonator vectors must divide the bank's mode padding");

void RunResonators (const PlateResonatorArrays& modes, const float* input, float* outLeft,
                    float* outRight, int n, float* scratch)
{
    const Tag d;
    using V = hn::Vec<decltype (d)>;
    const int lanes = static_cast<int> (hn::Lanes (d));
    const int groupModes = groupVectors * lanes;

    float* accLeft = scratch;
    float* accRight = scratch + plateKernelMaxSamples * plateKernelMaxLanes;
    const V zero = hn::Zero (d);
    for (int k = 0; k < n; ++k)
    {
        hn::Store (zero, d, accLeft + k * lanes);
        hn::Store (zero, d, accRight + k * lanes);
    }

    for (int base = 0; base < modes.modeCount; base += groupModes)
    {
        V a1[groupVectors], a2[groupVectors], g[groupVectors], gl[groupVectors], gr[groupVectors];
        V y1[groupVectors], y2[groupVectors];
        for (int v = 0; v < groupVectors; ++v)
        {
            const int m = base + v * lanes;
            a1[v] = hn::Load (d, modes.a1 + m);
            a2[v] = hn::Load (d, modes.a2 + m);
            g[v] = hn::Load (d, modes.inputGain + m);
            gl[v] = hn::Load (d, modes.leftGain + m);
            gr[v] = hn::Load (d, modes.rightGain + m);
            y1[v] = hn::Load (d, modes.y1 + m);
            y2[v] = hn::Load (d, modes.y2 + m);
        }

        for (int k = 0; k < n; ++k)
        {
            const V x = hn::Set (d, input[k]);
            V y[groupVectors];
            for (int v = 0; v < groupVectors; ++v)
            {
                // (a1 y1 + a2 y2) + g x, rounded after every operation like the reference.
                y[v] = hn::Add (hn::Add (hn::Mul (a1[v], y1[v]), hn::Mul (a2[v], y2[v])), hn::Mul (g[v], x));
                y2[v] = y1[v];
                y1[v] = y[v];
            }
            V sumLeft = hn::Mul (y[0], gl[0]);
            V sumRight = hn::Mul (y[0], gr[0]);
            for (int v = 1; v < groupVectors; ++v)
            {
                sumLeft = hn::MulAdd (y[v], gl[v], sumLeft);
                sumRight = hn::MulAdd (y[v], gr[v], sumRight);
            }
            float* l = accLeft + k * lanes;
            float* r = accRight + k * lanes;
            hn::Store (hn::Add (hn::Load (d, l), sumLeft), d, l);
            hn::Store (hn::Add (hn::Load (d, r), sumRight), d, r);
        }

        for (int v = 0; v < groupVectors; ++v)
        {
            const int m = base + v * lanes;
            hn::Store (y1[v], d, modes.y1 + m);
            hn::Store (y2[v], d, modes.y2 + m);
        }
    }

    for (int k = 0; k < n; ++k)
    {
        outLeft[k] = hn::GetLane (hn::SumOfLanes (d, hn::Load (d, accLeft + k * lanes)));
        outRight[k] = hn::GetLane (hn::SumOfLanes (d, hn::Load (d, accRight + k * lanes)));
    }
}

float ResonatorPeak (const float* y1, const float* y2, int modeCount)
{
    const Tag d;
    const int lanes = static_cast<int> (hn::Lanes (d));
    auto peak = hn::Zero (d);
    for (int m = 0; m < modeCount; m += lanes)
    {
        peak = hn::Max (peak, hn::Abs (hn::Load (d, y1 + m)));
        peak = hn::Max (peak, hn::Abs (hn::Load (d, y2 + m)));
    }
    return hn::GetLane (hn::MaxOfLanes (d, peak));
}

const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace kestrilon
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrilon
{

HWY_EXPORT (RunResonators);
HWY_EXPORT (ResonatorPeak);
HWY_EXPORT (TargetName);

void runPlateResonators (const PlateResonatorArrays& modes, const float* input, float* outLeft,
                         float* outRight, int n, float* scratch) noexcept
{
    HWY_DYNAMIC_DISPATCH (RunResonators) (modes, input, outLeft, outRight, n, scratch);
}

void runPlateResonatorsReference (const PlateResonatorArrays& modes, const float* input, float* outLeft,
                                  float* outRight, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float x = input[k];
        float left = 0.0f;
        float right = 0.0f;
        for (int m = 0; m < modes.modeCount; ++m)
        {
            const float y = modes.a1[m] * modes.y1[m] + modes.a2[m] * modes.y2[m] + modes.inputGain[m] * x;
            modes.y2[m] = modes.y1[m];
            modes.y1[m] = y;
            left += y * modes.leftGain[m];
            right += y * modes.rightGain[m];
        }
        outLeft[k] = left;
        outRight[k] = right;
    }
}

float plateResonatorPeak (const float* y1, const float* y2, int modeCount) noexcept
{
    return HWY_DYNAMIC_DISPATCH (ResonatorPeak) (y1, y2, modeCount);
}

const char* plateKernelTargetName() noexcept
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}


} // namespace kestrilon
#endif
