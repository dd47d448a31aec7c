#pragma once

#include "sheet/bank/ModeBankKernel.h"

#include <hwy/aligned_allocator.h>

#include <cstdint>

namespace kestrilon::sheet
{

/** Set-up of a ModeBank; prepare clamps every field into its valid range. */
struct ModeBankConfig
{
    double sampleRate = 48000.0;     ///< Hz; not above 0 (or NaN) gives 48000
    int32_t maxModes = 0;            ///< capacity of the per-mode arrays, 1..65536
    int32_t inputs = 1;              ///< input channels, 1..8
    int32_t outputs = 2;             ///< output channels, 1..8
    int32_t modesPerStep = 256;      ///< modes checked for non-finite state per frame, 1..maxModes
    float gainSmoothing = 0.05f;     ///< share of the remaining output-gain distance per frame; 0 = no glide
    double maxFrequencyRatio = 0.47; ///< highest usable mode frequency over the sample rate, (0, 0.5]
    bool sleepWhenSilent = true;     ///< let a silent bank skip its work until the next input
    bool groupsSleep = true;         ///< with sleepWhenSilent: also let each silent group of modes skip its work
};

/** A bank of damped two-pole modes, driven by a weighted sum of its inputs and heard through
    per-mode output gains. Works in frames of 64 samples: at each frame start a control step
    glides changed output gains, repairs non-finite mode state round-robin and puts a silent bank
    to sleep. Plain float arrays; no locks and no allocation after prepare.
    One thread at a time: prepare while the audio thread is stopped, the rest on the audio thread. */
class ModeBank
{
public:
    static constexpr int frameLength = 64;
    static constexpr int maxChannels = 8;
    /** Modes that fall asleep together when the whole bank does not (a multiple of every target's
        vector group). */
    static constexpr int sleepGroupModes = 128;

    ModeBank();
    ~ModeBank();
    ModeBank (const ModeBank&) = delete;
    ModeBank& operator= (const ModeBank&) = delete;

    /** Validates and stores the configuration, allocates every per-mode array (zeros), no modes
        in use. Allocates: never on the audio thread. */
    void prepare (const ModeBankConfig& config);

    /** Sets the number of modes in use to clamp (n, 0, maxModes); every mode between the old and
        the new count is cleared. Audio thread, allocation-free. */
    void resize (int n);

    /** Loads mode `index` (below modeCount) with a frequency in Hz and a 60 dB decay time in
        seconds; inputGains holds `inputs` values and outputGains `outputs` values (null = zeros).
        A frequency or decay that cannot make a stable, alias-free filter silences the mode.
        A ringing mode glides to new output gains; a silent one takes them at once. Setting a mode
        again with the same frequency and decay (as when only a gain changes) keeps its
        coefficients without recomputing them. Audio thread. */
    void setMode (int index, double frequencyHz, double t60Seconds, const float* inputGains, const float* outputGains);

    /** Loads modes 0..n-1 (n clamped to modeCount) at once from coefficients made ahead for this
        bank's rate (modePoleCoefficients): mode k rings at frequencyHz[k] with decay t60[k], poles
        poleA1[k], poleA2[k], input gains inputGains[i][k] and output gains outputGains[c][k]; a t60
        of 0 marks a mode the bank cannot ring, which is silenced. Leaves the bank exactly as setMode
        with the same frequencies and decays would. Audio thread. */
    void setModes (int n, const double* frequencyHz, const double* t60, const float* poleA1, const float* poleA2,
                   const float* const* inputGains, const float* const* outputGains);

    /** Sets input `channel`'s gain of mode `index` and nothing else of what the mode was given:
        the same as setMode with the mode's own frequency, decay, other input gains and output
        targets, without recomputing the coefficients. A silenced mode keeps zero input gains; a
        ringing mode whose output gain still differs from its target keeps gliding, a silent one
        lands on it. Indices or channels out of range are ignored. Audio thread. */
    void setInputGain (int index, int channel, float gain);

    /** Silences every mode in use and snaps gains to their targets; coefficients stay. Audio thread. */
    void clear();

    /** Adds the bank's response to n samples into out[0..outputs-1], driven by in[0..inputs-1].
        Uses the SIMD kernel for this machine's instruction set. Audio thread; allocation-free. */
    void process (const float* const* in, float* const* out, int n);

    /** The same as process through the plain scalar loop; the reference the SIMD kernel is
        checked and measured against. */
    void processReference (const float* const* in, float* const* out, int n);

    /** Sum over the modes in use of y1^2 - a1 y1 y2 - a2 y2^2, in double. Audio thread. */
    double energy() const;

    int modeCount() const { return count; }
    const ModeBankConfig& config() const { return cfg; }

    /** Inspection of one mode (index below maxModes), for the engine's views and for tests. */
    struct ModeState
    {
        float a1, a2, y1, y2, frequency, decayTime;
    };
    ModeState modeState (int index) const;
    float inputGain (int channel, int index) const { return inGain[channel][index]; }
    float outputGain (int channel, int index) const { return outGain[channel][index]; }
    float outputTarget (int channel, int index) const { return outTarget[channel][index]; }
    float outputSlope (int channel, int index) const { return outSlope[channel][index]; }
    bool isAsleep() const { return asleep; }
    /** Groups of sleepGroupModes modes asleep while the bank is awake. */
    int sleepingGroupCount() const { return sleepingGroups; }
    int framePosition() const { return framePos; }

    /** Name of the instruction set the SIMD kernel runs with on this machine. */
    static const char* simdTargetName();

private:
    void run (const float* const* in, float* const* out, int n, bool reference);
    void controlStep();
    void subBlock (const float* const* in, float* const* out, int len, bool reference);
    void runModes (const bank_kernel::SubBlock& block, bool reference);
    void clearModes (int first, int last); // [first, last) silent, with no coefficients or gains
    void settleOutputGains (int k);

    ModeBankConfig cfg;
    int capacity = 0; // maxModes rounded up to whole SIMD groups
    int count = 0;

    hwy::AlignedFreeUniquePtr<float[]> storage;
    float* a1 = nullptr;
    float* a2 = nullptr;
    float* y1 = nullptr;
    float* y2 = nullptr;
    float* frequency = nullptr;
    float* decayTime = nullptr;
    float* inGain[maxChannels] = {};
    float* outGain[maxChannels] = {};
    float* outTarget[maxChannels] = {};
    float* outSlope[maxChannels] = {};
    float* scratch = nullptr; // per-sample partial sums of the SIMD kernel

    // The frequency and decay (as given, in double) that a1 and a2 were last computed from; a
    // decay of 0 means none, so the next setMode computes them.
    hwy::AlignedFreeUniquePtr<double[]> coefficientStorage;
    double* coefficientFrequency = nullptr;
    double* coefficientDecay = nullptr;

    int framePos = 0;
    int samplesInFrame = 0;
    bool gainsPending = false;
    bool gainsRamping = false;
    float inputPeak = 0.0f;
    bool asleep = false;
    int sanitiseCursor = 0;
    // Per group of sleepGroupModes modes: 1 while it runs. A sleeping group's states are all zero;
    // any input wakes every group.
    hwy::AlignedFreeUniquePtr<uint8_t[]> groupAwake;
    int groupCount = 0;
    int sleepingGroups = 0;
    void wakeGroups();
};

} // namespace kestrilon::sheet
