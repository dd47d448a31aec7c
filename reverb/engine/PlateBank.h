#pragma once

#include "reverb/engine/PlateBankKernel.h"
#include "reverb/engine/PlateBankPoles.h"
#include "reverb/engine/PlateModel.h"
#include "reverb/engine/PlateModelBuilder.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kestrilon
{

/** The 38 live controls of a mode bank, in the order the engine derives them from the settings.
    Arrays of four are indexed by band. */
struct PlateBankControls
{
    float frequencyMultiplier = 4.0f;
    float dispersion = 1.0f;
    float decay = 3.0f;                                              // seconds
    float airTerm = 0.55f;
    std::array<float, 4> frequencyScale { 1.0f, 1.0f, 1.0f, 1.0f };  // metal pitch factor
    std::array<float, 4> decayFactor { 1.0f, 1.0f, 1.0f, 1.0f };     // metal decay factor
    std::array<float, 4> bandDecay { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 4> bandLevel { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, 4> bandWater {};
    float sloshRate = 0.8f;                                          // Hz
    std::array<float, 4> bandOrbit {};
    float orbitRate = 0.5f;                                          // Hz
    std::array<float, 4> bandWhoop {};
    std::array<float, 4> bandDrift {};
};

static_assert (sizeof (PlateBankControls) == 38 * sizeof (float), "38 packed floats");

/** A smoothed value stepped once per 64-sample control step. */
struct SmoothedControl
{
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;
};

/** One smoothing step: an exponential glide towards the target that lands on it exactly once
    floating point makes no more progress. */
inline void smoothStep (SmoothedControl& s) noexcept
{
    const float v = (s.current - s.target) * s.coefficient + s.target;
    s.current = (v == s.current) ? s.target : v;
}

/** The per-mode arrays of a bank, 64-byte aligned, capacity 8192. Entries from `count` up to the
    next multiple of 64 are silent padding for the vector kernel. */
struct PlateBankModes
{
    static constexpr int capacity = PlateModel::maxModes;

    // From the model.
    alignas (64) float quarterFrequency[capacity];
    alignas (64) float driverGain[capacity];
    alignas (64) float staticLeft[capacity];
    alignas (64) float staticRight[capacity];
    alignas (64) float waterCentre[capacity];
    alignas (64) float waterShifted[capacity];
    alignas (64) uint16_t modeI[capacity];
    alignas (64) uint16_t modeJ[capacity];
    alignas (64) uint8_t modeBand[capacity];

    // Live.
    alignas (64) float a1[capacity];
    alignas (64) float a2[capacity];            // stored negative: -r^2
    alignas (64) float y1[capacity];
    alignas (64) float y2[capacity];
    alignas (64) float inputGain[capacity];
    alignas (64) float liveFrequency[capacity]; // Hz
    alignas (64) float decayTime[capacity];     // seconds to fall 60 dB
    alignas (64) float leftGain[capacity];
    alignas (64) float rightGain[capacity];
    alignas (64) float leftTarget[capacity];
    alignas (64) float rightTarget[capacity];

    // Each mode's share of the bank's expected output power at its last refresh.
    alignas (64) double energyContribution[capacity];

    // Kernel scratch: accumulators and the bank's own two output blocks.
    alignas (64) float kernelScratch[plateKernelScratchFloats];
    alignas (64) float blockLeft[plateKernelMaxSamples];
    alignas (64) float blockRight[plateKernelMaxSamples];

    // Refresh scratch: one batch of modes on its way to their poles.
    static constexpr int batchFloats = platePoleBatchModes + platePoleLaneQuantum;
    alignas (64) double batchFrequency[batchFloats];
    alignas (64) double batchDampingBase[batchFloats];
    alignas (64) double batchDampingPower[batchFloats];
    alignas (64) double batchLogDecay[batchFloats];
    alignas (64) double batchDecayFactor[batchFloats];
    alignas (64) double batchLevel[batchFloats];
    alignas (64) double batchDecayTime[batchFloats];
    alignas (64) double batchA1[batchFloats];
    alignas (64) double batchA2[batchFloats];
    alignas (64) bool batchSilenced[batchFloats];
};

/** How much of its control-step work a bank may leave out. */
enum class PlateIdleWork
{
    none,      // every step refreshes up to 256 modes and runs the sleep test: the plain reference
    exact,     // leaves out only work that cannot change a sample: refreshing coefficients that are
               // provably current, and everything but the motion of a bank nobody hears
    sleeping   // exact, and a sleeping bank pauses its refresh (resuming where it stopped on waking)
               // once it has refreshed every mode since its controls last moved
};

/** One plate model ringing as up to 8192 two-pole resonators fed by a mono input and heard by two
    pickups, with the live per-band controls and four kinds of motion: drift, whoop, orbiting
    pickups and a sloshing water pool. Coefficients are refreshed round-robin, at most 256 modes per
    control step, and the bank sleeps while its input and resonators are silent.
    The refresh is left out where it would write the very same coefficients (every control at its
    target, no motion, every mode refreshed since); a sleeping bank whose motion moves pauses it
    and goes on where it stopped when it wakes, catching up within one cycle.
    Constructed (allocates about 690 KB) off the audio thread; every other call is real-time safe
    unless it says otherwise. Members are public for the engine and the telemetry to read; only the
    engine writes `whoopDrive` and `sloshDrive`. */
struct PlateModeBank
{
    PlateModeBank();

    /** Stores the rate, derives the per-step constants and smoothing coefficients, restarts the
        motion, silences the loaded resonators and forgets the applied controls. Any thread that
        owns the bank; no allocation. */
    void prepare (double sampleRate) noexcept;

    /** Copies the model's modes with the pickups at rest and silent resonators; when controls are
        applied, refreshes every mode at once. Audio thread (copies about 150 KB). */
    void loadModel (const PlateModel& model) noexcept;

    /** Copies the model for a bank about to be crossfaded in: every live coefficient starts at 0 and
        fills in as the round-robin refresh reaches it; the energy starts at the model's own
        reference (gain squared). Audio thread. */
    void loadModelFresh (const PlateModel& model) noexcept;

    /** Sets the smoothing targets, clamped; the first call after `prepare` jumps to them and
        refreshes every mode. Audio thread. */
    void applyControls (const PlateBankControls& controls) noexcept;

    /** Silences the resonators, restarts the motion, puts the pickups back at rest and applies the
        controls afresh. The coefficients stay; the round-robin refresh brings them to the new
        controls within one cycle. Audio thread; a few microseconds. */
    void reset (const PlateBankControls& controls) noexcept;

    /** One 64-sample control step: smoothing, drift, whoop, orbit, slosh, the refresh of up to 256
        modes and the sleep test. A bank that is not `heard` (the engine's inactive bank, which is
        loaded afresh before it is heard again) keeps only its smoothing and motion. Audio thread. */
    void controlUpdate (bool heard = true) noexcept;

    /** Adds the bank's output for n samples (n <= 64 per control step) of mono input to outLeft and
        outRight. Audio thread. */
    void process (const float* input, float* outLeft, float* outRight, int n) noexcept;

    /** True when every smoothed control has reached its target. */
    bool isSettled() const noexcept;

    /** Recomputes mode i's pickups, frequency, coefficients and input gain, adding its expected
        output power to `runningEnergy`. */
    void updateMode (int i) noexcept { refreshModes (i, 1); }

    /** `updateMode` for modes first .. first + n - 1 in order (n <= 256), their poles computed
        together. */
    void refreshModes (int first, int n) noexcept;

    /** The modes the kernel runs: `count` rounded up to the kernel's group size. */
    int paddedCount() const noexcept;

    std::unique_ptr<PlateBankModes> modes;
    int count = 0;
    int32_t generation = 0;
    int plateCount = 4;
    std::array<float, 3> crossovers { 250.0f, 1000.0f, 4000.0f };
    std::array<PlateBandGeometry, 4> bandGeometry {};
    PlateCrossoverLogs crossoverLogs;

    double sampleRate = 48000.0;

    // Smoothed controls.
    SmoothedControl frequencyMultiplier, dispersion, decay, airTerm, sloshRate, orbitRate;
    std::array<SmoothedControl, 4> bandDecay, bandLevel, bandWater, bandOrbit, bandWhoop, bandDrift,
        frequencyScale, decayFactor;

    // Values in use, from the currents.
    std::array<float, 4> logBandDecayInUse {}, bandLevelInUse {}, bandWaterInUse {}, bandOrbitInUse {},
        bandWhoopInUse {}, bandDriftInUse {}, frequencyScaleInUse {}, decayFactorInUse {};

    // Motion.
    float orbitPhase = 0.0f, orbitCos = 1.0f, orbitSin = 0.0f;
    float driftA = 0.0f, driftB = 0.0f;
    uint32_t driftState = 0xC0FFEEu;
    float whoopEnvelope = 0.0f, whoopActivity = 0.0f;
    bool whoopActive = false;
    double powerSum = 0.0;
    int powerCount = 0;
    float whoopDrive = 0.0f;   // frequency bend set by the engine, -1..1
    float sloshDrive = 0.0f;   // extra slosh drive set by the engine, >= 0
    float sloshEnvelope = 0.0f, sloshPosX = 0.0f, sloshVelX = 0.0f, sloshPosY = 0.0f, sloshVelY = 0.0f;
    float sloshX = 0.5f, sloshY = 0.75f;

    // Bookkeeping.
    double energy = 0.0;          // expected output power at the current settings
    double runningEnergy = 0.0;
    int cursor = 0;
    int refreshCycles = 0;
    bool refreshComplete = false;
    bool controlsApplied = false;
    bool asleep = false;
    float stepPeak = 0.0f;

    // Everything a mode's refresh reads besides the model, as it stood at the last control step;
    // how many modes in a row have been refreshed since it last changed (once that is `count`,
    // every coefficient is what a refresh would give); and whether orbiting pickups keep it moving.
    std::array<float, 42> refreshInputs {};
    int currentModes = 0;
    bool pickupsOrbit = false;

    // Per-step constants.
    float driftLeak = 0.0f, driftStep = 0.0f, whoopAttack = 0.0f, whoopRelease = 0.0f, sloshRelease = 0.0f;

    /** Runs the plain scalar loop in place of the vector kernel (for comparisons and benchmarks). */
    bool useReferenceKernel = false;

    /** Computes the poles with the C library one mode at a time in place of the vector lanes. */
    bool useReferenceRefresh = false;

    /** The work the control step may leave out; `sleeping` in use, the others for comparisons. */
    PlateIdleWork idleWork = PlateIdleWork::sleeping;

private:
    void copyModel (const PlateModel& model) noexcept;
    void refreshAll() noexcept;
    void silenceMode (int i, double frequency) noexcept;
    void snapControls() noexcept;
    void takeRefreshInputs (bool anyOrbit) noexcept;
    void stepRefresh() noexcept;
    void skipCurrentModes (int first, int n) noexcept;
    void finishCycleIfWrapped() noexcept;
    template <typename Fn> void forEachSmoothed (Fn&& fn) noexcept;
    template <typename Fn> void forEachSmoothed (Fn&& fn) const noexcept;
};

} // namespace kestrilon
