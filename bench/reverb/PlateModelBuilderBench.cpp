// Build times of the plate model: the default four plates, and the densest plates the controls allow
// (size 1, shape 3), listed in full just below the sampling threshold or drawn at random above it.
#include "reverb/engine/PlateModelBuilder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace kestrilon;

// Only plateCount depends on the number of plates; each band gets the same values, so the
// one-plate and four-plate cases differ in nothing but that count.
PlateBuildSettings densest (int plates, float stiffness)
{
    PlateBuildSettings settings;
    settings.plateCount = plates;
    for (BandSettings& band : settings.bands)
    {
        band.sizeTerm = 2.0f;   // size 1
        band.shape = 3.0f;
        band.stiffness = stiffness;
    }
    return settings;
}

void runBuild (benchmark::State& state, const PlateBuildSettings& settings)
{
    // One model serves the whole run: allocating and initialising it stay outside the timed loop,
    // so the figure is for repeated builds into the same storage.
    auto model = std::make_unique<PlateModel>();
    initPlateModel (*model);
    for (auto _ : state)
    {
        buildPlateModel (*model, settings);
        // Nothing reads the model until the loop ends, so these two calls keep the compiler from
        // dropping the build's writes as unused.
        benchmark::DoNotOptimize (model->gain);
        benchmark::ClobberMemory();
    }
    // Read after the loop, so it is the mode count the last build left, to set beside the time.
    state.counters["modes"] = model->modeCount;
}

void BM_DefaultFourPlates (benchmark::State& state) { runBuild (state, PlateBuildSettings()); }
// Stiffness alone separates the one-plate dense cases: 0.22 here, 1 for bending and 0 for the
// membrane.
void BM_DensestListedOnePlate (benchmark::State& state) { runBuild (state, densest (1, 0.22f)); }
void BM_DensestListedFourPlates (benchmark::State& state) { runBuild (state, densest (4, 0.22f)); }
void BM_BendingOnePlate (benchmark::State& state) { runBuild (state, densest (1, 1.0f)); }
void BM_MembraneSampledOnePlate (benchmark::State& state) { runBuild (state, densest (1, 0.0f)); }
void BM_MembraneSampledFourPlates (benchmark::State& state) { runBuild (state, densest (4, 0.0f)); }

BENCHMARK (BM_DefaultFourPlates)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DensestListedOnePlate)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DensestListedFourPlates)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BendingOnePlate)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MembraneSampledOnePlate)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MembraneSampledFourPlates)->Unit (benchmark::kMillisecond);
} // namespace
