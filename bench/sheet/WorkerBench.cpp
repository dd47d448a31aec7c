// Latency of the model worker: from postParams on the audio side to a model the audio side can
// take, for a width change (a new basis is solved) and a damping change (the basis is kept), on
// the default sheet. Wall-clock time: the worker runs on its own thread.
#include "sheet/worker/SheetModelWorker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace kestrilon::sheet;

namespace
{
void measureLatency (benchmark::State& state, bool widthChange)
{
    auto worker = std::make_unique<SheetModelWorker>();
    auto incoming = std::make_unique<SheetModel>();
    SheetModelParams p = makeSheetModelParams (kestrilon::SheetSettings {}, 48000.0);
    p.version = 1;
    worker->buildNow (p, *incoming, nullptr);
    worker->start();

    double worst = 0.0;
    for (auto _ : state)
    {
        ++p.version;
        if (widthChange)
            p.width = (p.version % 2) ? 0.6 : 0.61;
        else
            p.damping = p.version % 3;
        const auto start = std::chrono::steady_clock::now();
        worker->postParams (p);
        while (! worker->takeModel (*incoming))
            std::this_thread::yield();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
    }
    worker->stop();
    state.counters["worstMs"] = worst * 1000.0;
    state.counters["modes"] = incoming->modeCount();
}

void WorkerLatencyWidthChange (benchmark::State& state) { measureLatency (state, true); }
void WorkerLatencyDampingChange (benchmark::State& state) { measureLatency (state, false); }
} // namespace

BENCHMARK (WorkerLatencyWidthChange)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (20);
BENCHMARK (WorkerLatencyDampingChange)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (20);
