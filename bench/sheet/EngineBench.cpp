// Real-time cost of the whole sheet engine on the default sheet at 48 kHz in 512-sample blocks:
// ringing after one strike, 16 strikes a second, a cross-fade always under way, and a scrape.
// Reports the real-time factor and the worst block against the block's 10.67 ms budget.
// Then the hardest ordinary blocks at 64 samples (EngineBlockScenarios.h), each block timed
// against its 64 / rate budget (1.33 ms at 48 kHz).
#include "bench/sheet/EngineBlockScenarios.h"
#include "core/SheetEvent.h"
#include "core/SheetSettings.h"
#include "sheet/bank/ModeBank.h"
#include "sheet/engine/SheetEngine.h"
#include "sheet/model/SheetModelBuilder.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

using namespace kestrilon;
using namespace kestrilon::sheet;

namespace
{

constexpr double fs = 48000.0;
constexpr int block = 512;

/** The default sheet and one of another thickness, built once. */
struct Models
{
    std::unique_ptr<SheetModel> sheet = std::make_unique<SheetModel>();
    std::unique_ptr<SheetModel> thicker = std::make_unique<SheetModel>();

    Models()
    {
        SheetModelBuilder builder;
        SheetSettings settings;
        SheetModelParams p = makeSheetModelParams (settings, fs);
        p.version = 1;
        buildSheetModel (builder, p, *sheet, nullptr);
        p.thickness = 0.6;
        buildSheetModel (builder, p, *thicker, nullptr);
    }
};

const Models& models()
{
    static const Models m;
    return m;
}

enum Scenario { ringing, strikes, crossFade, scrape };

void runEngine (benchmark::State& state, Scenario scenario, int64_t target = 0)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // the audio thread flushes denormals
    if (target != 0)
        hwy::SetSupportedTargetsForTest (target);
    auto engine = std::make_unique<SheetEngine>();
    engine->prepare (fs, block);
    engine->incomingModel() = *models().sheet;
    engine->installModel();
    engine->setOutputLevel (0.0, true);
    engine->buildStrikeTableNow (1, 0.5f);

    std::vector<float> left (block), right (block);
    std::vector<double> times;
    times.reserve (1 << 20);
    int32_t version = 1;
    int64_t blocks = 0;
    double cpuSeconds = 0.0;
    const int blocksPerStrike = (int) (fs / 16.0 / block + 0.5); // about 16 a second

    for (auto _ : state)
    {
        SheetEvent events[2];
        int count = 0;
        const bool cycleStart = blocks % 940 == 0; // every 10 s
        if (cycleStart || (scenario == strikes && blocks % blocksPerStrike == 0))
        {
            events[count] = SheetEvent {};
            events[count].offset = 17;
            events[count].strike.velocity = 0.9f;
            ++count;
        }
        if (scenario == scrape && cycleStart)
        {
            events[count] = SheetEvent {};
            events[count].type = (int32_t) SheetEventType::Hold;
            events[count].value = 0.8f;
            ++count;
        }
        // The audio thread's whole block, a model hand-over included.
        const auto t0 = std::chrono::steady_clock::now();
        if (scenario == crossFade && ! engine->isCrossFading())
        {
            // A new sheet as soon as the last fade ends, struck at once: the struck old sheet
            // fades while the new one rings, so both banks are always at work.
            engine->incomingModel() = (version % 2 == 1) ? *models().thicker : *models().sheet;
            engine->incomingModel().version = ++version;
            engine->installModel();
            if (count == 0)
            {
                events[count] = SheetEvent {};
                events[count].strike.velocity = 0.9f;
                ++count;
            }
        }
        engine->render (left.data(), right.data(), block, events, count);
        const double t = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize (left.data());
        cpuSeconds += t;
        if (times.size() < times.capacity())
            times.push_back (t);
        ++blocks;
    }

    const double audioSeconds = (double) blocks * block / fs;
    std::sort (times.begin(), times.end());
    const double budget = block / fs;
    state.counters["rtFactor"] = audioSeconds / std::max (cpuSeconds, 1e-12);
    state.counters["worstBlockMs"] = times.empty() ? 0.0 : times.back() * 1e3;
    state.counters["worstOfBudgetPct"] = times.empty() ? 0.0 : 100.0 * times.back() / budget;
    state.counters["p999OfBudgetPct"] = times.empty() ? 0.0 : 100.0 * times[(size_t) ((double) (times.size() - 1) * 0.999)] / budget;
    state.counters["modes"] = models().sheet->modeCount();
    state.SetLabel (ModeBank::simdTargetName());
    hwy::SetSupportedTargetsForTest (0);
}

void BM_EngineRinging (benchmark::State& s) { runEngine (s, ringing); }
// The same ringing with the bank's kernel held to narrower instruction sets, for comparison.
void BM_EngineRingingAvx2 (benchmark::State& s) { runEngine (s, ringing, HWY_AVX2); }
void BM_EngineRingingSse4 (benchmark::State& s) { runEngine (s, ringing, HWY_SSE4); }
void BM_EngineStrikes16PerSecond (benchmark::State& s) { runEngine (s, strikes); }
void BM_EngineCrossFade (benchmark::State& s) { runEngine (s, crossFade); }
void BM_EngineScrape (benchmark::State& s) { runEngine (s, scrape); }

/** One scenario of 64-sample blocks at a rate: 99.9th percentile and worst block against the
    budget. The model hand-over is timed as the host does it: the worker's record exchanged with
    the engine's incoming one (no copy on the audio thread), then installed; the worker's share
    (the record's build, here a copy) stays outside the timing. */
void runLiveBlocks (benchmark::State& state, bench::BlockScenario scenario, double rate)
{
    _mm_setcsr (_mm_getcsr() | 0x8040);
    static std::unique_ptr<bench::ScenarioModels> built[2];
    auto& models = built[rate > 50000.0 ? 1 : 0];
    if (models == nullptr)
        models = std::make_unique<bench::ScenarioModels> (rate);

    auto engine = std::make_unique<SheetEngine>();
    engine->prepare (rate, bench::liveBlock);
    engine->incomingModel() = *models->models[0];
    engine->installModel();
    engine->setOutputLevel (0.0, true);
    engine->buildStrikeTableNow (bench::scenarioBeater (scenario), bench::scenarioHardness (scenario));

    std::vector<float> left (bench::liveBlock), right (bench::liveBlock);
    std::vector<double> times;
    times.reserve (1 << 20);
    int32_t version = 1;
    int64_t blocks = 0;
    double cpuSeconds = 0.0;
    SheetEvent events[64];
    bool pendingInstall = false, staged = false;
    int modelIndex = 0;
    auto record = std::make_unique<SheetModel>();
    for (auto _ : state)
    {
        bool install = false;
        const int count = bench::scenarioBlock (scenario, rate, blocks, events, install, modelIndex);
        if (install && ! pendingInstall)
        {
            *record = *models->models[modelIndex]; // the worker's part
            record->version = ++version;
            staged = true;
        }
        pendingInstall = pendingInstall || install;
        const auto t0 = std::chrono::steady_clock::now();
        if (pendingInstall)
        {
            if (staged)
                std::swap (engine->incomingModelHolder(), record);
            staged = false;
            pendingInstall = engine->installModel() == SheetEngine::installBusy;
        }
        engine->render (left.data(), right.data(), bench::liveBlock, events, count);
        const double t = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize (left.data());
        cpuSeconds += t;
        if (times.size() < times.capacity())
            times.push_back (t);
        ++blocks;
    }

    std::sort (times.begin(), times.end());
    const double budget = bench::liveBlock / rate;
    state.counters["rtFactor"] = (double) blocks * bench::liveBlock / rate / std::max (cpuSeconds, 1e-12);
    state.counters["worstOfBudgetPct"] = times.empty() ? 0.0 : 100.0 * times.back() / budget;
    state.counters["p999OfBudgetPct"] = times.empty() ? 0.0 : 100.0 * times[(size_t) ((double) (times.size() - 1) * 0.999)] / budget;
    state.counters["p99OfBudgetPct"] = times.empty() ? 0.0 : 100.0 * times[(size_t) ((double) (times.size() - 1) * 0.99)] / budget;
    state.SetLabel (std::string (bench::scenarioName (scenario)) + " " + ModeBank::simdTargetName());
}

void BM_Live64Installs (benchmark::State& s) { runLiveBlocks (s, bench::BlockScenario::installs, 48000.0); }
void BM_Live64PalmToggle (benchmark::State& s) { runLiveBlocks (s, bench::BlockScenario::palmToggle, 48000.0); }
void BM_Live64AllNotesOff (benchmark::State& s) { runLiveBlocks (s, bench::BlockScenario::allNotesOff, 48000.0); }
void BM_Live64Strikes50 (benchmark::State& s) { runLiveBlocks (s, bench::BlockScenario::strikes50, 48000.0); }
void BM_Live64SoftStrikes16 (benchmark::State& s) { runLiveBlocks (s, bench::BlockScenario::softStrikes16, 48000.0); }
void BM_Live64SoftStrikes16At96k (benchmark::State& s) { runLiveBlocks (s, bench::BlockScenario::softStrikes16, 96000.0); }

/** The cost of the blocks between 1 s and 1.25 s after one strike on the default sheet with the
    given damping ("None" 0, "Felt" 2), in 64-sample blocks: what a damped sheet still computes once
    its high modes have died away. */
void runRingingAfterStrike (benchmark::State& state, int damping)
{
    _mm_setcsr (_mm_getcsr() | 0x8040);
    SheetModelBuilder builder;
    SheetSettings settings;
    settings.damping = damping;
    SheetModelParams p = makeSheetModelParams (settings, fs);
    p.version = 1;
    auto model = std::make_unique<SheetModel>();
    buildSheetModel (builder, p, *model, nullptr);
    std::vector<float> left (bench::liveBlock), right (bench::liveBlock);
    double seconds = 0.0;
    int64_t timedBlocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<SheetEngine>();
        engine->prepare (fs, bench::liveBlock);
        engine->incomingModel() = *model;
        engine->installModel();
        engine->buildStrikeTableNow (1, 0.5f);
        SheetEvent strike;
        strike.strike.velocity = 0.9f;
        engine->render (left.data(), right.data(), bench::liveBlock, &strike, 1);
        for (int b = 1; b < 750; ++b) // to 1 s
            engine->render (left.data(), right.data(), bench::liveBlock, nullptr, 0);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < 188; ++b) // 1 s to 1.25 s
            engine->render (left.data(), right.data(), bench::liveBlock, nullptr, 0);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        timedBlocks += 188;
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["usPerBlock"] = 1e6 * seconds / (double) std::max<int64_t> (timedBlocks, 1);
    state.counters["rtFactor"] = (double) timedBlocks * bench::liveBlock / fs / std::max (seconds, 1e-12);
    state.SetLabel (damping == 2 ? "Felt" : "None");
}

void BM_RingingOneSecondAfterStrike (benchmark::State& s) { runRingingAfterStrike (s, 0); }
void BM_RingingOneSecondAfterFeltStrike (benchmark::State& s) { runRingingAfterStrike (s, 2); }

} // namespace

BENCHMARK (BM_RingingOneSecondAfterStrike)->Iterations (20)->UseRealTime();
BENCHMARK (BM_RingingOneSecondAfterFeltStrike)->Iterations (20)->UseRealTime();

// 20 s of audio each.
BENCHMARK (BM_Live64Installs)->Iterations (15000)->UseRealTime();
BENCHMARK (BM_Live64PalmToggle)->Iterations (15000)->UseRealTime();
BENCHMARK (BM_Live64AllNotesOff)->Iterations (15000)->UseRealTime();
BENCHMARK (BM_Live64Strikes50)->Iterations (15000)->UseRealTime();
BENCHMARK (BM_Live64SoftStrikes16)->Iterations (15000)->UseRealTime();
BENCHMARK (BM_Live64SoftStrikes16At96k)->Iterations (30000)->UseRealTime();

BENCHMARK (BM_EngineRinging)->Iterations (940 * 2)->UseRealTime();
BENCHMARK (BM_EngineRingingAvx2)->Iterations (940 * 2)->UseRealTime();
BENCHMARK (BM_EngineRingingSse4)->Iterations (940 * 2)->UseRealTime();
BENCHMARK (BM_EngineStrikes16PerSecond)->Iterations (940 * 2)->UseRealTime();
BENCHMARK (BM_EngineCrossFade)->Iterations (940 * 2)->UseRealTime();
BENCHMARK (BM_EngineScrape)->Iterations (940 * 2)->UseRealTime();
