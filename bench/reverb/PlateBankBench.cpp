// One plate bank of 8192 modes at 48 kHz, run in 64-sample control steps (control step included):
// the vector kernel on the instruction set the dispatch picks, on each other instruction set it could
// pick here, and the plain scalar loop, all in one run so their ratio is meaningful; then the
// coefficient refresh and the resonator loop each on their own.
#include "core/FlushDenormals.h"
#include "reverb/engine/PlateBank.h"
#include "reverb/engine/PlateBankKernel.h"
#include "reverb/engine/PlateModelBuilder.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace kestrilon;

constexpr double sampleRate = 48000.0;

std::unique_ptr<PlateModel> fullModel()
{
    PlateBuildSettings build;
    build.plateCount = 1;   // one plate fills all 8192 modes
    auto model = std::make_unique<PlateModel>();
    initPlateModel (*model);
    buildPlateModel (*model, build);
    return model;
}

void runBank (benchmark::State& state, bool reference, int64_t target, bool motion)
{
    if (target != 0)
    {
        hwy::SetSupportedTargetsForTest (target);
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
    }
    const auto model = fullModel();
    PlateBankControls controls;
    if (motion)
    {
        controls.bandDrift = { 1, 1, 1, 1 };
        controls.bandWhoop = { 0.5f, 0.5f, 0.5f, 0.5f };
        controls.bandOrbit = { 1, 1, 1, 1 };
        controls.bandWater = { 1, 1, 1, 1 };
    }
    auto bank = std::make_unique<PlateModeBank>();
    bank->prepare (sampleRate);
    bank->loadModel (*model);
    bank->applyControls (controls);
    bank->useReferenceKernel = reference;

    std::vector<float> input (64), left (64), right (64);
    std::mt19937 noise (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (float& x : input)
        x = uniform (noise);

    double worst = 0.0;
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bank->controlUpdate();
        bank->process (input.data(), left.data(), right.data(), 64);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        worst = std::max (worst, seconds);
        total += seconds;
    }

    const double stepBudget = 64.0 / sampleRate;
    const double meanStep = total / static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["modes"] = bank->count;
    state.counters["ns_per_mode_sample"] = meanStep * 1e9 / (static_cast<double> (bank->count) * 64.0);
    state.counters["realtime_x"] = stepBudget / meanStep;       // audio seconds per second of one core
    state.counters["worst_step_budget"] = worst / stepBudget;   // worst step time over its real-time budget
    state.SetLabel (reference ? std::string ("scalar reference") : std::string (plateKernelTargetName()));

    if (target != 0)
    {
        hwy::SetSupportedTargetsForTest (0);
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
    }
}

void BM_PlateBankDispatched (benchmark::State& state) { runBank (state, false, 0, false); }
void BM_PlateBankDispatchedAllMotion (benchmark::State& state) { runBank (state, false, 0, true); }
void BM_PlateBankScalarReference (benchmark::State& state) { runBank (state, true, 0, false); }

BENCHMARK (BM_PlateBankDispatched)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateBankDispatchedAllMotion)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_PlateBankScalarReference)->Unit (benchmark::kMicrosecond)->MinTime (1.0);

// The coefficient refresh alone: all 8192 modes of one plate, 256 at a time as the control step
// runs them, with drift, water and whoop moving; the poles in double-precision vector lanes or
// with the C library one mode at a time (the original per-mode refresh).
void runRefresh (benchmark::State& state, bool reference)
{
    const auto model = fullModel();
    PlateBankControls controls;
    controls.bandDrift = { 1, 1, 1, 1 };
    controls.bandWater = { 1, 1, 1, 1 };
    controls.bandWhoop = { 0.5f, 0.5f, 0.5f, 0.5f };
    auto bank = std::make_unique<PlateModeBank>();
    bank->prepare (sampleRate);
    bank->loadModel (*model);
    bank->applyControls (controls);
    bank->useReferenceRefresh = reference;
    bank->whoopActivity = 0.4f;
    for (auto _ : state)
    {
        for (int first = 0; first < bank->count; first += 256)
            bank->refreshModes (first, std::min (256, bank->count - first));
        bank->runningEnergy = 0.0;
        benchmark::DoNotOptimize (bank->modes->a1);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_mode"] = benchmark::Counter (static_cast<double> (bank->count),
                                                        benchmark::Counter::kIsIterationInvariantRate
                                                            | benchmark::Counter::kInvert);
    state.SetLabel (reference ? std::string ("C library, per mode") : std::string (plateKernelTargetName()));
}

void BM_PlateBankRefresh (benchmark::State& state) { runRefresh (state, false); }
void BM_PlateBankRefresh_Reference (benchmark::State& state) { runRefresh (state, true); }

BENCHMARK (BM_PlateBankRefresh)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK (BM_PlateBankRefresh_Reference)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// The resonator loop alone (no control step) over 8192 ringing modes, 64 samples a call.
void runKernel (benchmark::State& state, int64_t target)
{
    hwy::SetSupportedTargetsForTest (target);
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
    const auto model = fullModel();
    auto bank = std::make_unique<PlateModeBank>();
    bank->prepare (sampleRate);
    bank->loadModel (*model);
    bank->applyControls (PlateBankControls());
    std::vector<float> input (64), left (64), right (64);
    std::mt19937 noise (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (float& x : input)
        x = uniform (noise);
    PlateBankModes& m = *bank->modes;
    const PlateResonatorArrays arrays { m.a1, m.a2, m.inputGain, m.leftGain, m.rightGain, m.y1, m.y2, bank->paddedCount() };
    const ScopedFlushDenormals ftz;
    for (auto _ : state)
    {
        runPlateResonators (arrays, input.data(), left.data(), right.data(), 64, m.kernelScratch);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_mode_sample"] = benchmark::Counter (static_cast<double> (bank->count) * 64.0,
                                                               benchmark::Counter::kIsIterationInvariantRate
                                                                   | benchmark::Counter::kInvert);
    state.SetLabel (plateKernelTargetName());
    hwy::SetSupportedTargetsForTest (0);
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
}

// Every other instruction set the dispatch could pick on this machine.
const bool registered = [] {
    for (int64_t target : hwy::SupportedAndGeneratedTargets())
    {
        benchmark::RegisterBenchmark ((std::string ("BM_PlateBankTarget/") + hwy::TargetName (target)).c_str(),
                                      [target] (benchmark::State& state) { runBank (state, false, target, false); })
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.5);
        benchmark::RegisterBenchmark ((std::string ("BM_PlateKernel/") + hwy::TargetName (target)).c_str(),
                                      [target] (benchmark::State& state) { runKernel (state, target); })
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.5);
    }
    return true;
}();

} // namespace
