// Shake model compile of the default hung sheet: from an empty cache (the eigen-solve included)
// and with the cached basis (a pickup change). Counters show what the compile produced.
#include "sheet/shake/ShakeModelCompiler.h"

#include <benchmark/benchmark.h>

using namespace kestrilon::sheet;

namespace
{
ShakeModelParams defaultShake()
{
    return makeShakeModelParams (kestrilon::SheetSettings {}, 48000.0);
}

void report (benchmark::State& state, const CompiledShakeModel& m)
{
    state.counters["valid"] = m.valid ? 1 : 0;
    state.counters["ritz"] = m.ritzCount;
    state.counters["high"] = (double) m.highModes.size();
    state.counters["basisFunctions"] = m.basisNx * m.basisNy;
    state.counters["costEstimate"] = m.costEstimate;
    state.counters["extensionFactor"] = m.extensionFactor;
}

void CompilerDefaultSheetWithSolve (benchmark::State& state)
{
    CompiledShakeModel out;
    for (auto _ : state)
    {
        // The cache is created inside the loop, so each compile starts with an empty one and pays
        // for the solve. The result lives outside, so report sees the last compile.
        ShakeBasisCache cache;
        benchmark::DoNotOptimize (compileEngineModel (cache, defaultShake(), out, nullptr));
    }
    report (state, out);
}

void CompilerDefaultSheetCachedBasis (benchmark::State& state)
{
    ShakeBasisCache cache;
    CompiledShakeModel out;
    // An untimed compile fills the cache first; otherwise the first timed iteration would include
    // the eigen-solve.
    compileEngineModel (cache, defaultShake(), out, nullptr);
    int n = 0;
    for (auto _ : state)
    {
        ShakeModelParams p = defaultShake();
        // n is raised before use: the first pass gives 0.21, the ninth 0.29 and the tenth 0.20
        // again. Successive compiles therefore always see a moved pickup.
        p.pickupLX = 0.2 + 0.01 * (++n % 10);
        benchmark::DoNotOptimize (compileEngineModel (cache, p, out, nullptr));
    }
    report (state, out);
}

void CompilerDefaultSheetNoBackoff (benchmark::State& state)
{
    ShakeBasisCache cache;
    CompiledShakeModel out;
    ShakeModelParams p = defaultShake();
    p.noCostBackoff = true;
    // The warm-up uses the same p as the loop, flag included, so the timed compiles repeat one
    // parameter set on a filled cache and differ from the cached case above by noCostBackoff and a
    // fixed pickup.
    compileEngineModel (cache, p, out, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize (compileEngineModel (cache, p, out, nullptr));
    report (state, out);
}
} // namespace

BENCHMARK (CompilerDefaultSheetWithSolve)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (CompilerDefaultSheetCachedBasis)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (CompilerDefaultSheetNoBackoff)->Unit (benchmark::kMillisecond)->UseRealTime();
