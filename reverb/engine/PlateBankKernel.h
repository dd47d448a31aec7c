#pragma once

namespace kestrilon
{

/** Modes are run in groups; the bank keeps its mode count padded to a multiple of this with silent
    modes (all coefficients, gains and states 0), so the kernels never need a remainder loop. */
constexpr int plateKernelModeQuantum = 64;

/** The most samples one kernel call renders. */
constexpr int plateKernelMaxSamples = 64;

/** The most float lanes a kernel vector holds, whatever the instruction set offers. */
constexpr int plateKernelMaxLanes = 16;

/** Floats of scratch the vector kernel needs: one accumulator vector per sample and channel. */
constexpr int plateKernelScratchFloats = 2 * plateKernelMaxSamples * plateKernelMaxLanes;

/** The live resonator arrays of a mode bank, as the kernels see them. */
struct PlateResonatorArrays
{
    const float* a1;
    const float* a2;          // stored negative: -r^2
    const float* inputGain;
    const float* leftGain;
    const float* rightGain;
    float* y1;
    float* y2;
    int modeCount;            // a multiple of plateKernelModeQuantum
};

/** Rings every mode through n <= 64 samples of input and writes (not adds) the two pickups' sums
    to outLeft and outRight. Each resonator computes y = a1 y1 + a2 y2 + g x in exactly the
    reference's order, so the states match it bit for bit; only the order in which the modes are
    summed into the outputs differs. Vector kernel, dispatched at run time to the best instruction
    set. scratch holds plateKernelScratchFloats floats, 64-byte aligned. Audio thread. */
void runPlateResonators (const PlateResonatorArrays& modes, const float* input, float* outLeft,
                         float* outRight, int n, float* scratch) noexcept;

/** The same sum as a plain loop, mode after mode within each sample. Audio thread. */
void runPlateResonatorsReference (const PlateResonatorArrays& modes, const float* input, float* outLeft,
                                  float* outRight, int n) noexcept;

/** The largest |y1| or |y2| over the first modeCount modes (a multiple of 16). Audio thread. */
float plateResonatorPeak (const float* y1, const float* y2, int modeCount) noexcept;

/** The name of the instruction set the dispatch picks now, e.g. "AVX2". */
const char* plateKernelTargetName() noexcept;

} // namespace kestrilon
