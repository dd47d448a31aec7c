// Cost of the shake model for the default hung sheet, shaken at full amount, rendered in blocks of
// 512 at 48 kHz: the real-time factor (audio seconds per CPU second) and the worst block against
// its budget.
#include "sheet/shake/ShakeModel.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace kestrilon::sheet;

namespace
{
// The model is compiled on the first call and kept in a static, because the library may enter the
// benchmark function several times while it looks for an iteration count.
ShakeModel& defaultSheet()
{
    static std::unique_ptr<ShakeModel> shake = [] {
        auto s = std::make_unique<ShakeModel>();
        s->prepare (48000.0);
        s->compileNow (makeShakeModelParams (kestrilon::SheetSettings {}, 48000.0));
        const ShakeRuntimeModel* m = s->getCurrentModel();
        if (m != nullptr && m->ready)
            std::printf ("default hung sheet: R %d, E %d, H %d, u %d, v %d, w1 %d, w2 %d, Q1 %d, Q2 %d, model rate %.0f Hz\n",
                         m->ritzCount, m->highRitzCount, m->highModeCount, m->dims.u, m->dims.v, m->dims.w1, m->dims.w2,
                         m->dims.q1, m->dims.q2, m->modelRate);
        // x & (~x + 1) keeps only the lowest set bit, and Highway gives better targets lower bits:
        // 1100 in binary becomes 0100.
        std::printf ("best SIMD target of this machine (Highway): %s; the kernel is compiled for the build's baseline\n",
                     hwy::TargetName (hwy::SupportedTargets() & (~hwy::SupportedTargets() + 1)));
        return s;
    }();
    return *shake;
}
} // namespace

static void BM_ShakeDefaultSheetFullShake (benchmark::State& state)
{
    ShakeModel& shake = defaultSheet();
    // The shared model still carries the motion of an earlier entry, so each run starts by
    // resetting it and then applies the hold and the shake again.
    shake.reset();
    shake.setHeld (true);
    shake.setShake (1.0, 6.0);
    constexpr int blockSize = 512;
    std::vector<float> left (blockSize), right (blockSize);
    double worstBlock = 0.0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        // Clearing lies outside the worst-block clock but inside the benchmark's own time, so it
        // counts towards realtime_x only.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        const auto start = std::chrono::steady_clock::now();
        shake.beginBlock();
        shake.render (left.data(), right.data(), blockSize);
        worstBlock = std::max (worstBlock, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize (left.data());
        ++blocks;
    }
    const double audioSeconds = (double) blocks * blockSize / 48000.0;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // The budget is 512 / 48000 s, about 10.67 ms; a worst block of 5.33 ms gives 0.5, and
    // anything above 1 missed real time.
    state.counters["worst_block_of_budget"] = worstBlock / (blockSize / 48000.0);
    // A 1 means the model called itself idle after the last block, so the timings may not be those
    // of a moving sheet.
    state.counters["idle"] = shake.isIdle() ? 1.0 : 0.0;
}
BENCHMARK (BM_ShakeDefaultSheetFullShake)->Unit (benchmark::kMillisecond)->MinTime (3.0);
