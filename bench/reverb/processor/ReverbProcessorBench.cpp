// The reverb's whole audio callback at 48 kHz in 512-sample blocks, one core, as a host runs it:
// ten seconds of silence from the start; a one-second noise burst and the silence after it (when
// the cost falls back near the idle figure); pink noise at the defaults, on the instruction set
// the dispatch picks, held to AVX2 and with the scalar reference kernel; the densest model (one
// plate of 8192 modes); a sustained crossfade (both banks ringing); and the cost of `reset` with
// the plates ringing. Times are this thread's CPU time.
#include "bench/BenchClock.h"
#include "bench/JuceForBench.h"
#include "bench/reverb/PinkNoise.h"
#include "reverb/KestrilonProcessor.h"
#include "reverb/engine/PlateBankKernel.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kestrilon;

namespace
{

constexpr double fs = 48000.0;
constexpr int block = 512;
constexpr double budget = block / fs;

using kestrilon::bench::threadSeconds;

using kestrilon::bench::pinkNoise;

/** The processor at its defaults (one plate of 8192 modes when `onePlate`), prepared. */
std::unique_ptr<KestrilonProcessor> preparedProcessor (bool onePlate = false)
{
    kestrilon::bench::initialiseJuce();
    auto processor = std::make_unique<KestrilonProcessor>();
    if (onePlate)
        processor->parameters.getParameter ("plates")->setValueNotifyingHost (0.0f);
    processor->prepareToPlay (fs, block);
    return processor;
}

/** The engine behind the processor, for the benchmark's own switches (kernel, forced crossfade). */
PlateEngine& engineOf (KestrilonProcessor& processor)
{
    return const_cast<PlateEngine&> (processor.plateEngine());
}

/** Runs one block of the given input (or silence when null) and returns its CPU time. */
double timedBlock (KestrilonProcessor& processor, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi,
                   const float* input)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (input != nullptr)
            audio.copyFrom (ch, 0, input, block);
        else
            audio.clear (ch, 0, block);
    }
    const double t0 = threadSeconds();
    processor.processBlock (audio, midi);
    const double t1 = threadSeconds();
    benchmark::DoNotOptimize (audio.getReadPointer (0));
    return t1 - t0;
}

/** Holds the dispatch to one instruction set (0: all the machine has) while it lives. */
struct HeldTarget
{
    explicit HeldTarget (int64_t target) : held (target != 0)
    {
        if (held)
        {
            hwy::SetSupportedTargetsForTest (target);
            hwy::GetChosenTarget().Update (hwy::SupportedTargets());
        }
    }
    ~HeldTarget()
    {
        if (held)
        {
            hwy::SetSupportedTargetsForTest (0);
            hwy::GetChosenTarget().Update (hwy::SupportedTargets());
        }
    }
    bool held;
};

// ---------------------------------------------------------------------------------------------

// Ten seconds of silence from the start, a fresh processor each time.
void BM_ReverbSilenceFromTheStart (benchmark::State& state)
{
    constexpr int blocks = (int) (10.0 * fs / block);
    double seconds = 0.0, worst = 0.0;
    int64_t runs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = preparedProcessor();
        juce::AudioBuffer<float> audio (2, block);
        juce::MidiBuffer midi;
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b)
        {
            const double t = timedBlock (*processor, audio, midi, nullptr);
            seconds += t;
            worst = std::max (worst, t);
        }
        ++runs;
        state.PauseTiming();
        processor = nullptr;
        state.ResumeTiming();
    }
    state.counters["realtime_x"] = (double) runs * blocks * budget / std::max (seconds, 1e-12);
    state.counters["worst_block_pct"] = 100.0 * worst / budget;
    state.SetLabel (plateKernelTargetName());
}

// A one-second burst of pink noise at the defaults, then silence: the per-block cost against the
// idle cost of the same processor long after, and when it falls back within twice that.
void BM_ReverbBurstThenSilence (benchmark::State& state)
{
    constexpr int burstBlocks = (int) (1.0 * fs / block);
    constexpr int silentBlocks = (int) (40.0 * fs / block);
    constexpr int window = 12;   // blocks averaged, about 0.13 s
    std::vector<double> times ((size_t) (burstBlocks + silentBlocks));
    double fallBack = -1.0, asleepAt = -1.0, idle = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = preparedProcessor();
        juce::AudioBuffer<float> audio (2, block);
        juce::MidiBuffer midi;
        const auto& noise = pinkNoise();
        state.ResumeTiming();
        asleepAt = -1.0;
        for (int b = 0; b < burstBlocks + silentBlocks; ++b)
        {
            times[(size_t) b] = timedBlock (*processor, audio, midi, b < burstBlocks ? noise.data() + (size_t) b * block : nullptr);
            const auto& engine = processor->plateEngine();
            if (asleepAt < 0.0 && b >= burstBlocks && engine.activePlateBank().asleep)
                asleepAt = (b - burstBlocks + 1) * budget;
        }
        state.PauseTiming();
        // The idle figure: the last five seconds, long asleep.
        const int idleFrom = burstBlocks + silentBlocks - (int) (5.0 * fs / block);
        idle = 0.0;
        for (int b = idleFrom; b < burstBlocks + silentBlocks; ++b)
            idle += times[(size_t) b];
        idle /= burstBlocks + silentBlocks - idleFrom;
        // The first moment after which every window's mean stays within twice the idle figure.
        fallBack = -1.0;
        for (int b = burstBlocks + silentBlocks - window; b >= burstBlocks; --b)
        {
            double sum = 0.0;
            for (int k = 0; k < window; ++k)
                sum += times[(size_t) (b + k)];
            if (sum / window > 2.0 * idle)
                break;
            fallBack = (b - burstBlocks) * budget;
        }
        processor = nullptr;
        state.ResumeTiming();
    }
    double burst = 0.0;
    for (int b = 0; b < burstBlocks; ++b)
        burst += times[(size_t) b];
    state.counters["burst_realtime_x"] = burstBlocks * budget / std::max (burst, 1e-12);
    state.counters["idle_realtime_x"] = budget / std::max (idle, 1e-12);
    state.counters["fall_back_s"] = fallBack;       // seconds of silence until within 2x of idle
    state.counters["asleep_after_s"] = asleepAt;    // seconds of silence until the active bank sleeps
    state.SetLabel (plateKernelTargetName());
}

enum class Load
{
    defaults,
    densest,
    sustainedCrossfade
};

// Pink noise in, after the plates have rung up; `target` holds the dispatch to one instruction set.
void runPink (benchmark::State& state, Load load, bool reference, int64_t target)
{
    const HeldTarget held (target);
    auto processor = preparedProcessor (load != Load::defaults);
    PlateEngine& engine = engineOf (*processor);
    for (PlateModeBank& bank : engine.banks)
        bank.useReferenceKernel = reference;

    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;
    const auto& noise = pinkNoise();
    const size_t span = noise.size() / block;
    size_t position = 0;
    for (int b = 0; b < 200; ++b, position = (position + 1) % span)
        timedBlock (*processor, audio, midi, noise.data() + position * block);

    double seconds = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        if (load == Load::sustainedCrossfade)
        {
            engine.crossfadeLeft = engine.crossfadeLength;   // keep both banks ringing
            engine.oldGain = 0.7071f;
        }
        const double t = timedBlock (*processor, audio, midi, noise.data() + position * block);
        seconds += t;
        worst = std::max (worst, t);
        position = (position + 1) % span;
    }
    const double iterations = (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["modes"] = engine.activePlateBank().count;
    state.counters["realtime_x"] = iterations * budget / std::max (seconds, 1e-12);
    state.counters["worst_block_pct"] = 100.0 * worst / budget;
    state.SetLabel (reference ? std::string ("scalar reference") : std::string (plateKernelTargetName()));
}

void BM_ReverbPinkDefaults (benchmark::State& s) { runPink (s, Load::defaults, false, 0); }
void BM_ReverbPinkDefaults_AVX2 (benchmark::State& s) { runPink (s, Load::defaults, false, HWY_AVX2); }
void BM_ReverbPinkDefaults_Reference (benchmark::State& s) { runPink (s, Load::defaults, true, 0); }
void BM_ReverbPinkDensest (benchmark::State& s) { runPink (s, Load::densest, false, 0); }
void BM_ReverbPinkDensest_Reference (benchmark::State& s) { runPink (s, Load::densest, true, 0); }
void BM_ReverbPinkCrossfade (benchmark::State& s) { runPink (s, Load::sustainedCrossfade, false, 0); }
void BM_ReverbPinkCrossfade_Reference (benchmark::State& s) { runPink (s, Load::sustainedCrossfade, true, 0); }

// `reset` while the plates ring, as a host calls it on a transport jump.
void BM_ReverbReset (benchmark::State& state)
{
    auto processor = preparedProcessor();
    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;
    const auto& noise = pinkNoise();
    double seconds = 0.0, worst = 0.0;
    int b = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int k = 0; k < 4; ++k, ++b)
            timedBlock (*processor, audio, midi, noise.data() + (size_t) (b % 900) * block);
        state.ResumeTiming();
        const double t0 = threadSeconds();
        processor->reset();
        const double t = threadSeconds() - t0;
        seconds += t;
        worst = std::max (worst, t);
    }
    const double iterations = (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["reset_us"] = 1e6 * seconds / iterations;
    state.counters["worst_reset_us"] = 1e6 * worst;
}

} // namespace

BENCHMARK (BM_ReverbSilenceFromTheStart)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_ReverbBurstThenSilence)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_ReverbPinkDefaults)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbPinkDefaults_AVX2)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbPinkDefaults_Reference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbPinkDensest)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbPinkDensest_Reference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbPinkCrossfade)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbPinkCrossfade_Reference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbReset)->Unit (benchmark::kMicrosecond)->Iterations (200);
