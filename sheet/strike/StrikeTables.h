#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace kestrilon::sheet
{

struct ContactPulse;

constexpr int strikeLayerCount = 128;          // one layer per velocity step 0..127
constexpr int strikePulseCapacity = 4096;      // force samples of one layer
constexpr int strikeLeadSamples = 64;          // excitation samples before the first touch
constexpr int strikeExcitationCapacity = strikePulseCapacity + 2 * strikeLeadSamples;
constexpr int contactKernelTaps = 105;         // contact-area averaging filter, centre tap 52

/** Everything a stored strike depends on: the beater, its quantised hardness, the sheet's metal
    and thickness and the sample rate. Two keys are the same when every field is equal. */
struct StrikeKey
{
    int32_t beater = -1;          // 0..5; -1 in a key that was never built
    float hardness = 0.5f;        // 0..1 in steps of 1/32
    float youngsModulus = 0.0f;   // Pa
    float poissonRatio = 0.0f;
    float density = 0.0f;         // kg/m^3
    float thicknessMetres = 0.0f; // m
    double sampleRate = 0.0;      // Hz
};

bool operator== (const StrikeKey& a, const StrikeKey& b);
inline bool operator!= (const StrikeKey& a, const StrikeKey& b) { return ! (a == b); }

/** 128 velocity layers of one beater and hardness on one sheet: the contact force from first touch
    and the high modes' excitation (its band-limited derivative, averaged over the contact patch,
    with 64 samples of lead). About 4.3 MB: owners allocate it once, on the heap. */
struct StrikeTable
{
    StrikeKey key;
    bool ready = false;
    int32_t pulseCount[strikeLayerCount] {};
    float contactRadius[strikeLayerCount] {};
    float pulse[strikeLayerCount][strikePulseCapacity];
    int32_t excitationCount[strikeLayerCount] {};
    float excitation[strikeLayerCount][strikeExcitationCapacity];
};

/** A key slot's strikes: only the velocity layers that a straight blend of their neighbours cannot
    stand in for, back to back in two stores; the layers between are blended at strike time.
    The stores grow on the thread that builds the record, never on the audio thread. */
struct KeySlotRecord
{
    StrikeKey key;
    bool ready = false;
    int32_t entryCount = 0;
    int32_t entryForLayer[strikeLayerCount] {}; // last entry at or below each velocity layer
    int32_t entryLayer[strikeLayerCount] {};    // ascending velocity layer of each entry
    int32_t pulseOffset[strikeLayerCount] {};
    int32_t pulseLength[strikeLayerCount] {};
    int32_t excitationOffset[strikeLayerCount] {};
    int32_t excitationLength[strikeLayerCount] {};
    int32_t peakPosition[strikeLayerCount] {};  // sample from first touch of the largest excitation
    float contactRadius[strikeLayerCount] {};
    std::vector<float> pulseStore;
    std::vector<float> excitationStore;
};

/** Read-only view of one stored layer, as the blend reads it. */
struct StrikeLayerView
{
    const float* pulse = nullptr;
    int pulseLength = 0;
    const float* excitation = nullptr;
    int excitationLength = 0;
    int peakPosition = 0;
    float contactRadius = 0.0f;
};

/** Sizes of a computed or looked-up layer. */
struct StrikeLayerSize
{
    int pulseLength = 0;
    int excitationLength = 0;
    float contactRadius = 0.0f;
};

/** Velocity 0..1 to layer 0..127, rounding halves away from zero; not finite gives 127. Pure. */
int velocityLayer (float velocity);

/** One layer at velocity v: simulates the contact into scratch, copies the force (at most 4096
    samples) to pulseOut and writes its windowed derivative, averaged over the contact patch, to
    excitationOut (pulse length + 128 samples). A contact that cannot be simulated gives a silent
    layer (both lengths 0). Worker or preparing thread; allocates scratch of its own. */
StrikeLayerSize computeStrikeLayer (const StrikeKey& key, float v, ContactPulse& scratch, float* pulseOut,
                                    float* excitationOut);

/** The 105 taps of the contact-area averaging filter for a contact radius a (m) on the key's sheet,
    unit gain at 0 Hz; a radius not above 0 gives the unit impulse. Not the audio thread. */
void contactAveragingKernel (const StrikeKey& key, double a, double* taps);

/** Builds all 128 layers into table; false (table not ready) when cancel is set before a layer.
    Not the audio thread: allocates a contact scratch. */
bool buildStrikeTable (const StrikeKey& key, StrikeTable& table, const std::atomic<bool>* cancel);

/** Builds a key slot's record, storing the interval ends 0, 7, 15, ..., 127 and every layer whose
    blend of its neighbours misses its spectrum by more than 0.5 dB within 40 dB of the peak.
    False (record not ready) on cancel. Not the audio thread: allocates its cache and may grow the
    record's stores. */
bool buildKeySlotRecord (const StrikeKey& key, KeySlotRecord& record, const std::atomic<bool>* cancel);

/** |sum_k x_k e^{-i k omega}| over n samples; 0 for n <= 0. Pure. */
double spectrumMagnitudeAt (double omega, const float* x, int n);

/** Blend of layers a and b at x (0 = a, 1 = b) that lines up their force peaks: the rise is
    stretched before the peak and the decay after it. pulseOut holds 4096 floats, excitationOut
    4224. Returns the output lengths (radius not set). Allocation-free; any thread. */
StrikeLayerSize morphStrikeLayers (const StrikeLayerView& a, const StrikeLayerView& b, double x, float* pulseOut,
                                   float* excitationOut);

/** The layer L of a ready record into the scratch buffers (4224 and 4096 floats): a stored entry,
    or the blend of the two entries around L. All zero sizes unless the record is ready.
    Audio thread; allocation-free. */
StrikeLayerSize lookupKeySlotLayer (const KeySlotRecord& record, int layer, float* excitationOut, float* pulseOut);

} // namespace kestrilon::sheet
