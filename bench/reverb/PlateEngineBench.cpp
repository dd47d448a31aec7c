// The whole plate engine at 48 kHz in 512-sample blocks with pink noise in: default settings (four
// plates), the densest model (one plate of 8192 modes), a sustained crossfade (both banks ringing),
// and real model changes from the worker thread (the install step included in the worst block).
// Each case runs with the vector kernel on the instruction set the dispatch picks and with the plain
// scalar reference kernel, in the same run, so the ratio holds on a shared machine. Block times are
// this thread's CPU time.
#include "bench/BenchClock.h"
#include "bench/reverb/PinkNoise.h"
#include "core/FlushDenormals.h"
#include "reverb/engine/PlateBankKernel.h"
#include "reverb/engine/PlateEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using namespace kestrilon;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using kestrilon::bench::pinkNoise;

using kestrilon::bench::threadSeconds;

enum class Case
{
    defaults,
    densest,
    sustainedCrossfade,
    modelChanges
};

PlateSettings settingsFor (Case c)
{
    PlateSettings s;
    s.mix = 0.35f;   // the parameter's default
    if (c != Case::defaults)
        s.plateCount = 1;   // one plate fills all 8192 modes
    return s;
}

void runEngine (benchmark::State& state, Case c, bool reference)
{
    ScopedFlushDenormals ftz;
    PlateSettings settings = settingsFor (c);
    auto engine = std::make_unique<PlateEngine>();
    engine->prepare (sampleRate, settings);
    for (PlateModeBank& bank : engine->banks)
        bank.useReferenceKernel = reference;

    const std::vector<float>& in = pinkNoise();
    std::vector<float> outL (blockSize), outR (blockSize);
    size_t position = 0;
    int block = 0;
    double worst = 0.0, total = 0.0;
    int crossfadeBlocks = 0;

    // Ring the plates up first so the measured blocks hear a full tail.
    for (int k = 0; k < 200; ++k)
    {
        engine->setParameters (settings);
        engine->process (in.data() + position, in.data() + position, outL.data(), outR.data(), blockSize);
        position = (position + blockSize) % (in.size() - blockSize);
    }

    for (auto _ : state)
    {
        if (c == Case::modelChanges && block % 15 == 0)   // a new geometry every 160 ms of audio
            settings.bands[0].sizeTerm = (block / 15) % 2 == 0 ? 3.0f : 4.0f;
        if (c == Case::sustainedCrossfade)
        {
            engine->crossfadeLeft = engine->crossfadeLength;   // keep both banks ringing
            engine->oldGain = 0.7071f;
        }
        const double start = threadSeconds();
        engine->setParameters (settings);
        engine->process (in.data() + position, in.data() + position, outL.data(), outR.data(), blockSize);
        benchmark::DoNotOptimize (outL.data());
        benchmark::ClobberMemory();
        const double seconds = threadSeconds() - start;
        worst = std::max (worst, seconds);
        total += seconds;
        crossfadeBlocks += engine->crossfadeLeft > 0 ? 1 : 0;
        position = (position + blockSize) % (in.size() - blockSize);
        ++block;
    }

    const double budget = blockSize / sampleRate;
    const double mean = total / static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["modes"] = engine->banks[static_cast<size_t> (engine->activeBank)].count;
    state.counters["realtime_x"] = budget / mean;            // audio seconds per second of one core
    state.counters["worst_block_pct"] = 100.0 * worst / budget;
    state.counters["models_installed"] = engine->modelsInstalled;
    state.counters["crossfade_share"] = static_cast<double> (crossfadeBlocks) / static_cast<double> (std::max (block, 1));
    state.SetLabel (reference ? "scalar reference" : plateKernelTargetName());
}

void BM_PlateEngine_Defaults (benchmark::State& s) { runEngine (s, Case::defaults, false); }
void BM_PlateEngine_Defaults_Reference (benchmark::State& s) { runEngine (s, Case::defaults, true); }
void BM_PlateEngine_Densest (benchmark::State& s) { runEngine (s, Case::densest, false); }
void BM_PlateEngine_Densest_Reference (benchmark::State& s) { runEngine (s, Case::densest, true); }
void BM_PlateEngine_DensestCrossfade (benchmark::State& s) { runEngine (s, Case::sustainedCrossfade, false); }
void BM_PlateEngine_DensestCrossfade_Reference (benchmark::State& s) { runEngine (s, Case::sustainedCrossfade, true); }
void BM_PlateEngine_ModelChanges (benchmark::State& s) { runEngine (s, Case::modelChanges, false); }

BENCHMARK (BM_PlateEngine_Defaults)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateEngine_Defaults_Reference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateEngine_Densest)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateEngine_Densest_Reference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateEngine_DensestCrossfade)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateEngine_DensestCrossfade_Reference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateEngine_ModelChanges)->Unit (benchmark::kMicrosecond)->MinTime (1.0)->UseRealTime();

} // namespace
