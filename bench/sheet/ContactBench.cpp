// Cost of one simulated strike (one velocity layer) for each of the engine's beaters.
#include "sheet/strike/ContactSimulation.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrilon::sheet;

namespace
{
// Indexed by the same number that selects the preset, so the order must follow
// beaterPresetForIndex and the list must cover each beater argument registered below.
const char* const beaterNames[] = { "Stick", "Felt mallet", "Rubber mallet", "Superball", "Metal rod", "Hand" };

void BM_ContactStrike (benchmark::State& state)
{
    const int beater = (int) state.range (0);
    // Benchmark arguments are integers, so hardness is passed in percent: 50 becomes 0.5. It is
    // applied to the preset once, before the timed loop.
    const float hardness = (float) state.range (1) / 100.0f;
    BeaterPreset preset = beaterPresetForIndex (beater);
    applyHardness (preset, hardness);
    const SheetContactSide steel = makeSheetContactSide (2e11f, 0.3f, 7850.0f, 0.0005f);
    ImpactDescriptor d;
    d.velocity = 0.8f;
    d.impactSpeed = speedForVelocity (d.velocity);
    d.angle = 90.0f;
    auto pulse = std::make_unique<ContactPulse>();
    for (auto _ : state)
    {
        simulateContact (preset, steel, d, 48000.0, *pulse);
        benchmark::DoNotOptimize (pulse->samples[0]);
    }
    state.counters["samples"] = pulse->sampleCount;
    state.counters["cutOff"] = pulse->cutOff;
    state.SetLabel (beaterNames[beater]);
}
} // namespace

// Six beaters times three hardness values make 18 separate runs.
BENCHMARK (BM_ContactStrike)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 50, 100 } })->ArgNames ({ "beater", "hardness" });
