// Real-time cost of the modal bank at 48 kHz in 64-sample frames: the SIMD kernel against the
// scalar reference loop in the same run, and the worst frame against its 1.333 ms budget.
#include "sheet/bank/ModeBank.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>
#include <chrono>
#include <random>
#include <vector>

using kestrilon::sheet::ModeBank;
using kestrilon::sheet::ModeBankConfig;

namespace
{
// Every conversion between frames and seconds of audio here uses this rate, which is also the one
// the bank is prepared with.
constexpr double fs = 48000.0;
constexpr int frame = 64;

// Holds one prepared bank, a second of input for each of its two channels and a single frame of
// output that each call reuses.
struct Rig
{
    ModeBank bank;
    std::vector<float> in0, in1, outL, outR;
    bool glide;
    int modes;

    // The generator has a fixed seed, so two rigs built with the same arguments hold the same
    // modes and inputs, and runs can be compared.
    Rig (int modeCount, bool twoInputs, bool gliding) : glide (gliding), modes (modeCount)
    {
        ModeBankConfig c;
        c.sampleRate = fs;
        // Equals the largest count in bankArgs; a larger count there needs a larger limit here.
        c.maxModes = 8192;
        c.inputs = 2;
        c.outputs = 2;
        c.sleepWhenSilent = false; // measure the ringing bank, never the sleeping one
        bank.prepare (c);
        bank.resize (modeCount);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (int k = 0; k < modeCount; ++k)
        {
            const float gi[] = { u (rng), u (rng) };
            const float go[] = { 0.01f * u (rng), 0.01f * u (rng) };
            // Frequencies rise evenly from 30 Hz and stay under 22030 Hz, below the 24 kHz Nyquist
            // limit: with 8192 modes the step is about 2.69 Hz. Decay times fall between 0.2 and
            // 3.2 s.
            bank.setMode (k, 30.0 + 22000.0 * k / modeCount, 0.2 + 3.0 * std::fabs (u (rng)), gi, go);
        }
        const int n = 48000;
        in0.assign (n, 0.0f);
        in1.assign (n, 0.0f);
        // An impulse every 0.1 s, half the shortest decay time, keeps the bank ringing. 4800 is 75
        // frames of 64, so each impulse falls on the first sample of a frame.
        for (int s = 0; s < n; s += 4800)
            in0[s] = 1.0f;
        // Without this noise the second input is still passed to the bank, but holds only zeros.
        if (twoInputs)
            for (int s = 0; s < n; ++s)
                in1[s] = 0.01f * u (rng);
        outL.assign (frame, 0.0f);
        outR.assign (frame, 0.0f);
    }

    // New pickup gains every 128 frames, so that a glide is always under way.
    void retarget (std::mt19937& rng)
    {
        // The remainder plus one lies in 1..100, so g lies between 0.0001 and 0.01 and is never
        // zero.
        const float g = (float) (rng() % 100 + 1) * 1e-4f;
        const float go[] = { g, -g };
        for (int k = 0; k < modes; ++k)
        {
            // Frequency, decay and input gains are read back and handed in again, so the output
            // gains are the only values that get a new target.
            const ModeBank::ModeState m = bank.modeState (k);
            const float gi[] = { bank.inputGain (0, k), bank.inputGain (1, k) };
            bank.setMode (k, m.frequency, m.decayTime, gi, go);
        }
    }

    // Reads in0 and in1 from s to s + 63, so s may be at most 48000 - 64; the callers' wrap keeps
    // it below that.
    void frameAt (int s, bool reference)
    {
        const float* in[] = { in0.data() + s, in1.data() + s };
        float* out[] = { outL.data(), outR.data() };
        if (reference)
            bank.processReference (in, out, frame);
        else
            bank.process (in, out, frame);
    }
};

struct FrameTimes
{
    std::vector<double> seconds;
    // Room for 4194304 times is taken up front, so that storing one never reallocates while the
    // benchmark is running.
    FrameTimes() { seconds.reserve (1 << 22); }
    void add (double t)
    {
        // Once the reserve is full further times are dropped, and the worst frame and the
        // percentile describe the frames stored up to then.
        if (seconds.size() < seconds.capacity())
            seconds.push_back (t);
    }
    void report (benchmark::State& state)
    {
        if (seconds.empty())
            return;
        // Sorting makes the last entry the worst frame and lets the percentile be picked by index:
        // with 101 frames, 100 * 0.999 = 99.9 is cut to 99, the second slowest.
        std::sort (seconds.begin(), seconds.end());
        state.counters["worstFrameMs"] = seconds.back() * 1e3;
        state.counters["p999FrameMs"] = seconds[(size_t) ((double) (seconds.size() - 1) * 0.999)] * 1e3;
        state.counters["frameBudgetMs"] = frame / fs * 1e3;
    }
};

// The audio thread runs with denormals flushed to zero; so does every measurement here.
void flushDenormals()
{
    // The two bits are added to the thread's control word and not taken back, so they stay set for
    // whatever runs later on this thread.
    _mm_setcsr (_mm_getcsr() | 0x8040);
}

// Shared body of the single-bank benchmarks. A nonzero target limits Highway's dispatch to that
// instruction set for the whole run, including the construction of the rig.
void runBank (benchmark::State& state, bool reference, int64_t target)
{
    flushDenormals();
    if (target != 0)
        hwy::SetSupportedTargetsForTest (target);
    const int modes = (int) state.range (0);
    const bool twoInputs = state.range (1) != 0;
    const bool glide = state.range (2) != 0;
    Rig rig (modes, twoInputs, glide);
    std::mt19937 rng (3);
    FrameTimes times;
    int s = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        // Frame 0 passes this test too, so a glide starts before the first measured frame. Setting
        // thousands of modes is kept out of the benchmark's time by the pause, and out of the
        // frame time because t0 is taken afterwards.
        if (glide && frames % 128 == 0)
        {
            state.PauseTiming();
            rig.retarget (rng);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        rig.frameAt (s, reference);
        times.add (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (rig.outL.data());
        // The modulus is 47936, or 749 frames, so s runs from 0 to 47872 and then returns to 0,
        // always on a frame boundary and with a full frame left to read.
        s = (s + frame) % (int) (rig.in0.size() - frame);
        ++frames;
    }
    const double audioSeconds = (double) frames * frame / fs;
    const double modeSamples = (double) frames * frame * modes;
    // Nominal flops per mode-sample: recurrence 3, 2 per driving input, 2 per output (4 gliding).
    const double flops = 3.0 + 2.0 * (twoInputs ? 2 : 1) + 2.0 * (glide ? 4 : 2);
    // kIsRate divides by the elapsed benchmark time: 10 s of audio rendered in 0.5 s gives 20.
    state.counters["rtFactor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // The rate is in billions of mode-samples per second, and its inverse is nanoseconds for one:
    // 1e9 mode-samples in 0.5 s give a rate of 2, shown as 0.5 ns.
    state.counters["nsPerModeSample"] = benchmark::Counter (modeSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GFLOPs"] = benchmark::Counter (modeSamples * flops * 1e-9, benchmark::Counter::kIsRate);
    times.report (state);
    state.SetLabel (reference ? "scalar reference" : ModeBank::simdTargetName());
    // Zero lifts the limit, so a benchmark that runs after the AVX2 one gets the normal dispatch
    // again.
    hwy::SetSupportedTargetsForTest (0);
}

void BM_BankSimd (benchmark::State& state) { runBank (state, false, 0); }
void BM_BankSimdAvx2 (benchmark::State& state) { runBank (state, false, HWY_AVX2); }
void BM_BankScalar (benchmark::State& state) { runBank (state, true, 0); }

// Two banks in one frame, as during the engine's cross-fade to a new model.
void BM_TwoBanksCrossfade (benchmark::State& state)
{
    flushDenormals();
    const int modes = (int) state.range (0);
    // Both rigs have the same modes and inputs but separate state and buffers, so the second bank
    // adds its own memory traffic as well as its arithmetic.
    Rig a (modes, false, false), b (modes, false, false);
    FrameTimes times;
    int s = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        a.frameAt (s, false);
        b.frameAt (s, false);
        times.add (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        s = (s + frame) % (int) (a.in0.size() - frame);
        ++frames;
    }
    state.counters["rtFactor"] = benchmark::Counter ((double) frames * frame / fs, benchmark::Counter::kIsRate);
    times.report (state);
    state.SetLabel (ModeBank::simdTargetName());
}

// The first loop varies the mode count alone. The rows at 8144 then switch the second input and
// the glide on, singly and together, so each can be read against the plain 8144 row.
void bankArgs (benchmark::internal::Benchmark* b)
{
    for (int modes : { 1024, 4096, 8144, 8192 })
        b->Args ({ modes, 0, 0 });
    b->Args ({ 8144, 1, 0 });
    b->Args ({ 8144, 0, 1 });
    b->Args ({ 8144, 1, 1 });
    b->ArgNames ({ "modes", "twoInputs", "glide" });
}
} // namespace

BENCHMARK (BM_BankSimd)->Apply (bankArgs)->MinTime (1.0);
BENCHMARK (BM_BankSimdAvx2)->Apply (bankArgs)->MinTime (1.0);
BENCHMARK (BM_BankScalar)->Apply (bankArgs)->MinTime (0.5);
BENCHMARK (BM_TwoBanksCrossfade)->Arg (8144)->MinTime (1.0);
