// The hit export at 48 kHz: renderHit's real-time factor (audio seconds per CPU second of this
// thread, the model build included) for the default sheet, a shaken sheet with and without
// "Full thunder" and a designed scrape, with the set-up (model, strike table, shake model) and the
// blocks apart; the true-peak meter's samples per second beside its filter's multiply-adds; the
// time from queueJob to a published file; and how long destroying the export thread takes while
// it builds and while it renders.
#include "bench/BenchClock.h"
#include "bench/JuceForBench.h"
#include "instrument/HitRenderer.h"
#include "instrument/SheetExport.h"
#include "sheet/bank/ModeBank.h"
#include "sheet/shake/PolyphaseUpsampler.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace kestrilon;

namespace
{

constexpr double fs = 48000.0;

using kestrilon::bench::threadSeconds;
using kestrilon::bench::wallSeconds;

enum class Sheet
{
    plain,      // the default sheet, struck
    shaken,     // the default sheet (hung from its bar) shaken at 0.5
    scrape,     // the default sheet playing its designed scrape of 10 s
};

SheetSettings settingsFor (Sheet sheet)
{
    SheetSettings s;
    if (sheet == Sheet::shaken)
        s.shake = 0.5;
    if (sheet == Sheet::scrape)
        s.gesture = 2;
    return s;
}

void BM_RenderHit (benchmark::State& state, Sheet sheet, double seconds, bool fullThunder)
{
    const SheetSettings settings = settingsFor (sheet);
    double cpu = 0.0, setupCpu = 0.0, audio = 0.0;
    for (auto _ : state)
    {
        std::vector<float> left, right;
        const double start = threadSeconds();
        double firstBlock = 0.0;
        const bool ok = renderHit (settings, fs, seconds, 0.8f, left, right, {}, fullThunder, [&] (double) {
            if (firstBlock == 0.0)
                firstBlock = threadSeconds();
        });
        const double end = threadSeconds();
        if (! ok)
            state.SkipWithError ("the render failed");
        cpu += end - start;
        setupCpu += firstBlock - start;
        audio += seconds;
        benchmark::DoNotOptimize (left.data());
    }
    const double iterations = (double) state.iterations();
    state.counters["rtFactor"] = audio / std::max (cpu, 1e-12);
    state.counters["blocksRtFactor"] = audio / std::max (cpu - setupCpu, 1e-12);
    state.counters["setupMs"] = 1000.0 * setupCpu / iterations;
    state.counters["totalMs"] = 1000.0 * cpu / iterations;
    state.SetLabel (sheet::ModeBank::simdTargetName());
}

} // namespace

BENCHMARK_CAPTURE (BM_RenderHit, default2s, Sheet::plain, 2.0, false)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, default30s, Sheet::plain, 30.0, false)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, default2sFullThunder, Sheet::plain, 2.0, true)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, shaken2s, Sheet::shaken, 2.0, false)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, shaken2sFullThunder, Sheet::shaken, 2.0, true)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, shaken30s, Sheet::shaken, 30.0, false)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, shaken30sFullThunder, Sheet::shaken, 30.0, true)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_RenderHit, designedScrape12s, Sheet::scrape, 12.0, false)->Iterations (1)->Unit (benchmark::kMillisecond);

namespace
{

// The meter over 30 s of stereo: samples per second, and the multiply-adds of its four phases
// per second (the interpolator's whole cost).
void BM_MeasureTruePeak (benchmark::State& state)
{
    const int n = (int) (30.0 * fs);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = (float) (0.5 * std::sin (0.01 * i) * std::exp (-i / fs));
        right[(size_t) i] = (float) (0.4 * std::sin (0.013 * i + 1.0) * std::exp (-i / fs));
    }
    sheet::PolyphaseUpsampler probe;
    probe.design (4);
    const double tapsPerSample = 4.0 * probe.getTapsPerPhase();

    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        benchmark::DoNotOptimize (measureTruePeak (left, right));
        cpu += threadSeconds() - start;
    }
    const double samples = 2.0 * n * (double) state.iterations();
    state.counters["samplesPerSecond"] = samples / cpu;
    state.counters["multiplyAddsPerSample"] = tapsPerSample;
    state.counters["gigaMultiplyAddsPerSecond"] = samples * tapsPerSample / cpu * 1e-9;
    state.counters["rtFactor"] = (double) n / fs * (double) state.iterations() / cpu;
}

} // namespace

BENCHMARK (BM_MeasureTruePeak)->Iterations (3)->Unit (benchmark::kMillisecond);

namespace
{

void pollUntil (const std::function<bool()>& done)
{
    const double deadline = wallSeconds() + 120.0;
    while (! done() && wallSeconds() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

// From queueJob to the published file, wall time on a thread of its own (what the user waits for
// before the handle lights up), for the editor's shortest job: 2 s of the default sheet.
void BM_JobToFile (benchmark::State& state, Sheet sheet, bool fullThunder)
{
    bench::initialiseJuce();
    SheetExport exporter;
    double wall = 0.0;
    int64_t revision = 0;
    for (auto _ : state)
    {
        ++revision;
        const double start = wallSeconds();
        exporter.queueJob (settingsFor (sheet), 2.0, revision, fullThunder);
        pollUntil ([&] { return exporter.lastRevision.load() == revision || exporter.state.load() == exportFailed; });
        wall += wallSeconds() - start;
        if (exporter.state.load() != exportDone)
            state.SkipWithError ("the job failed");
        exporter.getLastFile().deleteFile();
    }
    state.counters["jobToFileMs"] = 1000.0 * wall / (double) state.iterations();
}

// Destroying the export thread (the editor closing) while it renders: a given time after the job
// was taken (20 ms: inside the sheet model's build; 800 ms: a shaken sheet's shake compile), or
// once the blocks of a 30 s render run (delayMs < 0). Worst and mean.
void BM_DestroyDuringRender (benchmark::State& state, Sheet sheet, bool fullThunder, int delayMs)
{
    bench::initialiseJuce();
    double worst = 0.0, total = 0.0;
    for (auto _ : state)
    {
        auto exporter = std::make_unique<SheetExport>();
        exporter->queueJob (settingsFor (sheet), 30.0, 1, fullThunder);
        if (delayMs < 0)
            pollUntil ([&] { return exporter->progress.load() > 0.0f; });
        else
        {
            pollUntil ([&] { return exporter->state.load() == exportRendering; });
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        }
        const double start = wallSeconds();
        exporter.reset();
        const double took = wallSeconds() - start;
        worst = std::max (worst, took);
        total += took;
    }
    state.counters["destroyWorstMs"] = 1000.0 * worst;
    state.counters["destroyMeanMs"] = 1000.0 * total / (double) state.iterations();
}

} // namespace

BENCHMARK_CAPTURE (BM_JobToFile, default2s, Sheet::plain, false)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_JobToFile, shaken2sFullThunder, Sheet::shaken, true)->Iterations (2)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_DestroyDuringRender, defaultInModelBuild, Sheet::plain, false, 20)->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_DestroyDuringRender, defaultInBlocks, Sheet::plain, false, -1)->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_DestroyDuringRender, shakenInModelBuild, Sheet::shaken, false, 20)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_DestroyDuringRender, shakenInShakeCompile, Sheet::shaken, false, 800)->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_DestroyDuringRender, shakenInBlocks, Sheet::shaken, false, -1)->Iterations (2)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_DestroyDuringRender, shakenFullThunderInShakeCompile, Sheet::shaken, true, 800)->Iterations (2)->UseRealTime()->Unit (benchmark::kMillisecond);
