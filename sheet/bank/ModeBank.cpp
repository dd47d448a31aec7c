#include "sheet/bank/ModeBank.h"

#include "sheet/bank/ModeBankKernel.h"
#include "sheet/model/ModeTransitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrilon::sheet
{
namespace
{

bool finite (float x)
{
    return std::isfinite (x);
}

bool finite (double x)
{
    return std::isfinite (x);
}

ModeBankConfig validated (const ModeBankConfig& in)
{
    ModeBankConfig c = in;
    if (! (c.sampleRate > 0.0) || ! finite (c.sampleRate))
        c.sampleRate = 48000.0;
    c.maxModes = std::clamp (c.maxModes, 1, 65536);
    c.inputs = std::clamp (c.inputs, 1, ModeBank::maxChannels);
    c.outputs = std::clamp (c.outputs, 1, ModeBank::maxChannels);
    c.modesPerStep = std::clamp (c.modesPerStep, 1, c.maxModes);
    c.gainSmoothing = c.gainSmoothing > 0.0f ? std::min (c.gainSmoothing, 1.0f) : 0.0f;
    if (! (c.maxFrequencyRatio > 0.0 && c.maxFrequencyRatio <= 0.5))
        c.maxFrequencyRatio = 0.47;
    return c;
}
} // namespace

ModeBank::ModeBank() = default;
ModeBank::~ModeBank() = default;

void ModeBank::prepare (const ModeBankConfig& config)
{
    cfg = validated (config);
    const int pad = bank_kernel::modePadding;
    capacity = (cfg.maxModes + pad - 1) / pad * pad;

    const size_t perMode = (size_t) capacity;
    const size_t arrays = 6 + (size_t) cfg.inputs + 3 * (size_t) cfg.outputs;
    const size_t scratchFloats = (size_t) cfg.outputs * bank_kernel::scratchStride;
    storage = hwy::AllocateAligned<float> (arrays * perMode + scratchFloats);
    std::fill (storage.get(), storage.get() + arrays * perMode + scratchFloats, 0.0f);

    float* p = storage.get();
    auto take = [&p, perMode] { float* q = p; p += perMode; return q; };
    a1 = take();
    a2 = take();
    y1 = take();
    y2 = take();
    frequency = take();
    decayTime = take();
    for (int i = 0; i < maxChannels; ++i)
        inGain[i] = i < cfg.inputs ? take() : nullptr;
    for (int c = 0; c < maxChannels; ++c)
    {
        outGain[c] = c < cfg.outputs ? take() : nullptr;
        outTarget[c] = c < cfg.outputs ? take() : nullptr;
        outSlope[c] = c < cfg.outputs ? take() : nullptr;
    }
    scratch = p;
    groupCount = (capacity + sleepGroupModes - 1) / sleepGroupModes;
    groupAwake = hwy::AllocateAligned<uint8_t> ((size_t) std::max (groupCount, 1));
    std::fill (groupAwake.get(), groupAwake.get() + std::max (groupCount, 1), (uint8_t) 1);
    sleepingGroups = 0;

    coefficientStorage = hwy::AllocateAligned<double> (2 * perMode);
    std::fill (coefficientStorage.get(), coefficientStorage.get() + 2 * perMode, 0.0);
    coefficientFrequency = coefficientStorage.get();
    coefficientDecay = coefficientStorage.get() + perMode;

    count = 0;
    sanitiseCursor = 0;
    clear();
}

void ModeBank::clearModes (int first, int last)
{
    // One sequential fill per array: a model growing the bank from nothing clears 8192 modes in
    // about a tenth of the time that mode-by-mode stores across twenty arrays take on cold memory.
    if (first >= last)
        return;
    auto zero = [first, last] (auto* a) { std::fill (a + first, a + last, 0); };
    for (float* a : { a1, a2, y1, y2, frequency, decayTime })
        zero (a);
    zero (coefficientFrequency);
    zero (coefficientDecay);
    for (int i = 0; i < cfg.inputs; ++i)
        zero (inGain[i]);
    for (int c = 0; c < cfg.outputs; ++c)
    {
        zero (outGain[c]);
        zero (outTarget[c]);
        zero (outSlope[c]);
    }
}

void ModeBank::resize (int n)
{
    if (storage == nullptr)
        return;
    const int next = n < 0 ? 0 : std::min (n, cfg.maxModes);
    clearModes (std::min (count, next), std::max (count, next));
    count = next;
    if (sanitiseCursor >= count)
        sanitiseCursor = 0;
    wakeGroups(); // the cleared modes are zero; every group starts awake again
}

void ModeBank::setMode (int k, double f, double T, const float* inputGains, const float* outputGains)
{
    if (k < 0 || k >= count)
        return;

    if (! finite (y1[k]) || ! finite (y2[k]))
        y1[k] = y2[k] = 0.0f;

    const double fs = cfg.sampleRate;
    // The same frequency and decay as last time give the same coefficients: only the gains move.
    const bool unchanged = coefficientDecay[k] > 0.0 && T == coefficientDecay[k] && f == coefficientFrequency[k];
    float p1 = 0.0f, p2 = 0.0f;
    if (unchanged || modePoleCoefficients (f, T, fs, cfg.maxFrequencyRatio, p1, p2))
    {
        if (! unchanged)
        {
            a1[k] = p1;
            a2[k] = p2;
            frequency[k] = (float) f;
            decayTime[k] = (float) T;
            coefficientFrequency[k] = f;
            coefficientDecay[k] = T;
        }
        for (int i = 0; i < cfg.inputs; ++i)
            inGain[i][k] = inputGains != nullptr ? inputGains[i] : 0.0f;
    }
    else
    {
        coefficientFrequency[k] = coefficientDecay[k] = 0.0;
        a1[k] = a2[k] = 0.0f;
        y1[k] = y2[k] = 0.0f;
        for (int i = 0; i < cfg.inputs; ++i)
            inGain[i][k] = 0.0f;
        frequency[k] = (float) f;
        decayTime[k] = 0.0f;
    }

    for (int c = 0; c < cfg.outputs; ++c)
        outTarget[c][k] = outputGains != nullptr ? outputGains[c] : 0.0f;
    settleOutputGains (k);
}

void ModeBank::settleOutputGains (int k)
{
    // A silent mode (or a bank without gliding) takes its targets at once; a ringing one glides.
    const bool silent = y1[k] == 0.0f && y2[k] == 0.0f;
    for (int c = 0; c < cfg.outputs; ++c)
    {
        const float g = outTarget[c][k];
        if (cfg.gainSmoothing == 0.0f || silent)
        {
            outGain[c][k] = g;
            outSlope[c][k] = 0.0f;
        }
        else if (g != outGain[c][k])
        {
            gainsPending = true;
        }
    }
}

void ModeBank::setModes (int n, const double* frequencyHz, const double* t60, const float* poleA1, const float* poleA2,
                         const float* const* inputGains, const float* const* outputGains)
{
    // setMode for every mode, in separate passes over plain arrays so that each one vectorises:
    // a mode with a decay rings with the given poles, one without is silenced.
    n = std::max (0, std::min (n, count));
    float* __restrict y1s = y1;
    float* __restrict y2s = y2;
    float* __restrict a1s = a1;
    float* __restrict a2s = a2;
    float* __restrict fs = frequency;
    float* __restrict ds = decayTime;
    double* __restrict cf = coefficientFrequency;
    double* __restrict cd = coefficientDecay;
    for (int k = 0; k < n; ++k)
    {
        const double T = t60[k];
        const bool rings = T > 0.0;
        const bool stateFinite = finite (y1s[k]) && finite (y2s[k]);
        y1s[k] = rings && stateFinite ? y1s[k] : 0.0f;
        y2s[k] = rings && stateFinite ? y2s[k] : 0.0f;
        a1s[k] = rings ? poleA1[k] : 0.0f;
        a2s[k] = rings ? poleA2[k] : 0.0f;
        fs[k] = (float) frequencyHz[k];
        ds[k] = rings ? (float) T : 0.0f;
        cf[k] = rings ? frequencyHz[k] : 0.0;
        cd[k] = rings ? T : 0.0;
    }
    for (int i = 0; i < cfg.inputs; ++i)
    {
        float* __restrict g = inGain[i];
        const float* __restrict source = inputGains[i];
        for (int k = 0; k < n; ++k)
            g[k] = t60[k] > 0.0 ? source[k] : 0.0f;
    }
    bool pending = false;
    for (int c = 0; c < cfg.outputs; ++c)
    {
        float* __restrict target = outTarget[c];
        float* __restrict gain = outGain[c];
        float* __restrict slope = outSlope[c];
        const float* __restrict source = outputGains[c];
        const bool glide = cfg.gainSmoothing != 0.0f;
        for (int k = 0; k < n; ++k)
        {
            // As settleOutputGains: a silent mode (or a bank without glide) takes its target at
            // once; a ringing one glides toward it.
            const float g = source[k];
            target[k] = g;
            const bool settle = ! glide || (y1s[k] == 0.0f && y2s[k] == 0.0f);
            pending = pending || (! settle && g != gain[k]);
            gain[k] = settle ? g : gain[k];
            slope[k] = settle ? 0.0f : slope[k];
        }
    }
    if (pending)
        gainsPending = true;
}

void ModeBank::setInputGain (int k, int channel, float gain)
{
    if (k < 0 || k >= count || channel < 0 || channel >= cfg.inputs)
        return;
    if (! finite (y1[k]) || ! finite (y2[k]))
        y1[k] = y2[k] = 0.0f;
    if (coefficientDecay[k] > 0.0)
        inGain[channel][k] = gain;
    else
        y1[k] = y2[k] = 0.0f; // silenced: as setMode would leave it
    // With no glide pending every output gain sits on its target with no slope, so settling
    // would change nothing.
    if (gainsPending)
        settleOutputGains (k);
}

void ModeBank::clear()
{
    if (storage == nullptr)
        return;
    for (int k = 0; k < count; ++k)
        y1[k] = y2[k] = 0.0f;
    for (int c = 0; c < cfg.outputs; ++c)
        for (int k = 0; k < count; ++k)
        {
            outGain[c][k] = outTarget[c][k];
            outSlope[c][k] = 0.0f;
        }
    gainsPending = gainsRamping = asleep = false;
    samplesInFrame = framePos = 0;
    inputPeak = 0.0f;
    wakeGroups();
}

void ModeBank::wakeGroups()
{
    if (sleepingGroups == 0)
        return;
    std::fill (groupAwake.get(), groupAwake.get() + groupCount, (uint8_t) 1);
    sleepingGroups = 0;
}

double ModeBank::energy() const
{
    double e = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const double u = y1[k], w = y2[k];
        e += u * u - (double) a1[k] * u * w - (double) a2[k] * w * w;
    }
    return e;
}

ModeBank::ModeState ModeBank::modeState (int k) const
{
    return { a1[k], a2[k], y1[k], y2[k], frequency[k], decayTime[k] };
}

const char* ModeBank::simdTargetName()
{
    return bank_kernel::simdTargetName();
}

void ModeBank::process (const float* const* in, float* const* out, int n)
{
    run (in, out, n, false);
}

void ModeBank::processReference (const float* const* in, float* const* out, int n)
{
    run (in, out, n, true);
}

void ModeBank::run (const float* const* in, float* const* out, int n, bool reference)
{
    if (n <= 0 || storage == nullptr)
        return;

    const float* inPtr[maxChannels];
    float* outPtr[maxChannels];
    int done = 0;
    while (done < n)
    {
        if (framePos == 0)
            controlStep();
        const int len = std::min (frameLength - framePos, n - done);
        for (int i = 0; i < cfg.inputs; ++i)
            inPtr[i] = in[i] + done;
        for (int c = 0; c < cfg.outputs; ++c)
            outPtr[c] = out[c] + done;
        subBlock (inPtr, outPtr, len, reference);
        framePos = (framePos + len) % frameLength;
        done += len;
    }
}

void ModeBank::subBlock (const float* const* in, float* const* out, int len, bool reference)
{
    const int samplesBefore = samplesInFrame;
    samplesInFrame += len;

    // Peak of all inputs, and which channels carry anything at all (a NaN counts as carrying).
    float p = 0.0f;
    bool carries[maxChannels] = {};
    for (int i = 0; i < cfg.inputs; ++i)
    {
        const float* x = in[i];
        bool any = false;
        for (int s = 0; s < len; ++s)
        {
            const float a = std::fabs (x[s]);
            if (a > p)
                p = a;
            any |= x[s] != 0.0f;
        }
        carries[i] = any;
    }
    inputPeak = std::max (inputPeak, p);

    if (asleep)
    {
        if (p == 0.0f)
            return;
        asleep = false;
    }
    if (p != 0.0f)
        wakeGroups();
    if (count == 0)
        return;

    bank_kernel::SubBlock b;
    b.y1 = y1;
    b.y2 = y2;
    b.a1 = a1;
    b.a2 = a2;
    b.modes = count;
    b.len = len;
    const float* activeIn[maxChannels];
    const float* activeGain[maxChannels];
    int active = 0;
    for (int i = 0; i < cfg.inputs; ++i)
    {
        // The SIMD kernel leaves out channels that are silent throughout the sub-block: adding
        // gain x 0 does not change a finite state.
        if (reference || carries[i])
        {
            activeIn[active] = in[i];
            activeGain[active] = inGain[i];
            ++active;
        }
    }
    b.inputs = active;
    b.in = activeIn;
    b.inGain = activeGain;
    b.outputs = cfg.outputs;
    b.out = out;
    b.outGain = outGain;
    b.outSlope = outSlope;
    b.ramping = gainsRamping;
    b.samplesBefore = samplesBefore;
    b.scratch = scratch;

    if (sleepingGroups == 0)
    {
        runModes (b, reference);
        return;
    }
    // Only the runs of awake groups: a sleeping group's states are zero and stay so without input.
    for (int g = 0; g < groupCount;)
    {
        if (groupAwake[(size_t) g] == 0)
        {
            ++g;
            continue;
        }
        const int first = g;
        while (g < groupCount && groupAwake[(size_t) g] != 0)
            ++g;
        const int start = first * sleepGroupModes;
        const int end = std::min (count, g * sleepGroupModes);
        if (start >= end)
            break;
        bank_kernel::SubBlock run = b;
        const float* runGain[maxChannels];
        const float* runOutGain[maxChannels];
        const float* runOutSlope[maxChannels];
        for (int i = 0; i < run.inputs; ++i)
            runGain[i] = b.inGain[i] + start;
        for (int c = 0; c < cfg.outputs; ++c)
        {
            runOutGain[c] = outGain[c] + start;
            runOutSlope[c] = outSlope[c] + start;
        }
        run.y1 = y1 + start;
        run.y2 = y2 + start;
        run.a1 = a1 + start;
        run.a2 = a2 + start;
        run.modes = end - start;
        run.inGain = runGain;
        run.outGain = runOutGain;
        run.outSlope = runOutSlope;
        runModes (run, reference);
    }
}

void ModeBank::runModes (const bank_kernel::SubBlock& b, bool reference)
{
    if (reference)
    {
        bank_kernel::runReference (b);
        return;
    }
    bank_kernel::runSimd (b);
    // The kernel runs whole vectors; a non-finite input must not leave state in the padding.
    const int offset = (int) (b.y1 - y1);
    const int last = offset + b.modes;
    if (last == count)
    {
        const int padded = std::min (capacity, (count + bank_kernel::maxLanes - 1) / bank_kernel::maxLanes * bank_kernel::maxLanes);
        for (int k = count; k < padded; ++k)
            y1[k] = y2[k] = 0.0f;
    }
}

void ModeBank::controlStep()
{
    // The per-mode sweeps run over whole vectors; modes past the count are all zero and stay so.
    if (gainsRamping)
    {
        const float t = (float) std::min (samplesInFrame, frameLength);
        for (int c = 0; c < cfg.outputs; ++c)
            bank_kernel::advanceGains (outGain[c], outSlope[c], count, t);
        gainsRamping = false;
    }
    samplesInFrame = 0;

    if (gainsPending)
    {
        // A glide also ends when a whole frame of it no longer moves the float gain: a few steps
        // short of the target it would otherwise ramp for ever.
        bool glide = false;
        for (int c = 0; c < cfg.outputs; ++c)
            glide = bank_kernel::planGlides (outGain[c], outTarget[c], outSlope[c], count, cfg.gainSmoothing) || glide;
        gainsPending = gainsRamping = glide;
    }

    if (count > 0)
    {
        const int checks = std::min (cfg.modesPerStep, count);
        for (int i = 0; i < checks; ++i)
        {
            if (sanitiseCursor >= count)
                sanitiseCursor = 0;
            const int k = sanitiseCursor++;
            if (! finite (y1[k]) || ! finite (y2[k]))
                y1[k] = y2[k] = 0.0f;
        }
    }

    if (cfg.sleepWhenSilent && ! asleep && inputPeak == 0.0f && count > 0)
    {
        if (! cfg.groupsSleep)
        {
            if (bank_kernel::largestMagnitude (y1, y2, count) < 1e-9f)
            {
                std::fill (y1, y1 + count, 0.0f);
                std::fill (y2, y2 + count, 0.0f);
                asleep = true;
            }
        }
        else
        {
            // The same silence test group by group: a silent group sleeps until the next input;
            // when every group is silent the whole bank sleeps.
            const int used = (count + sleepGroupModes - 1) / sleepGroupModes;
            for (int g = 0; g < used; ++g)
            {
                if (groupAwake[(size_t) g] == 0)
                    continue;
                const int start = g * sleepGroupModes, n = std::min (sleepGroupModes, count - start);
                if (bank_kernel::largestMagnitude (y1 + start, y2 + start, n) < 1e-9f)
                {
                    std::fill (y1 + start, y1 + start + n, 0.0f);
                    std::fill (y2 + start, y2 + start + n, 0.0f);
                    groupAwake[(size_t) g] = 0;
                    ++sleepingGroups;
                }
            }
            if (sleepingGroups >= used)
            {
                asleep = true;
                wakeGroups(); // the whole bank sleeps instead; its groups wake with it
            }
        }
    }
    inputPeak = 0.0f;
}

} // namespace kestrilon::sheet
