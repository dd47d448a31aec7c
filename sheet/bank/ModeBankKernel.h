#pragma once

// The inner loops of ModeBank: one sub-block (at most 64 samples) of every mode in use.

namespace kestrilon::sheet::bank_kernel
{

/** Largest SIMD width in floats that any kernel target uses; sizes the partial-sum scratch. */
constexpr int maxLanes = 16;
/** Most vectors in one register-resident group of modes; the per-mode arrays are padded to a
    whole group of the widest target. */
constexpr int maxGroupVectors = 8;
constexpr int modePadding = maxLanes * maxGroupVectors;
/** Floats of one output's partial sums: 64 samples of a gain sum and a slope sum, one vector each. */
constexpr int scratchStride = 2 * 64 * maxLanes;

struct SubBlock
{
    float* y1;
    float* y2;
    const float* a1;
    const float* a2;
    int modes; // modes in use; the arrays are zero from here up to the padding
    int len;   // 1..64 samples

    int inputs;                    // channels that drive the modes in this sub-block
    const float* const* in;        // [inputs] sample pointers
    const float* const* inGain;    // [inputs] per-mode gains

    int outputs;
    float* const* out;             // [outputs] sample pointers, added to
    const float* const* outGain;   // [outputs] per-mode gains
    const float* const* outSlope;  // [outputs] per-mode change per sample, read when ramping
    bool ramping;
    int samplesBefore;             // samples of the frame before this sub-block

    float* scratch; // outputs x scratchStride floats, aligned
};

/** gain[k] += t x slope[k] for k below n (rounded up to whole vectors; the arrays are padded). */
void advanceGains (float* gain, const float* slope, int n, float t);

/** Starts the next frame of a glide for k below n: slope = smoothing x (target - gain) / 64 while
    the remaining distance is at least 1e-9 and a frame of the slope still moves the gain; else the
    gain lands on its target with no slope. Returns whether any glide remains. */
bool planGlides (float* gain, const float* target, float* slope, int n, float smoothing);

/** Largest |y1[k]| or |y2[k]| for k below n. */
float largestMagnitude (const float* y1, const float* y2, int n);

/** The time-blocked SIMD kernel, dispatched to the best instruction set of the machine. */
void runSimd (const SubBlock& block);

/** The plain scalar loop: mode innermost, sums in mode order. */
void runReference (const SubBlock& block);

/** Name of the instruction set the dispatch picks. */
const char* simdTargetName();

} // namespace kestrilon::sheet::bank_kernel
