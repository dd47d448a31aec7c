// What the instrument editor costs the message thread: opening it (createEditor to the end of the
// first whole paint, at zoom 1 and 2; its first render starts on the export thread meanwhile), one
// tick of its 100 ms timer with the heap calls it makes, and a whole-editor snapshot at zoom 2 (the
// first paint after a skin change or a zoom step: every cache rebuilt) beside a repaint of the same
// editor with its caches warm.
#include "bench/JuceForBench.h"
#include "instrument/SheetEditor.h"
#include "instrument/SheetProcessor.h"
#include "tests/support/AllocationGuard.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace kestrilon;

namespace
{

using Clock = std::chrono::steady_clock;

void setZoomState (SheetProcessor& processor, double zoom)
{
    processor.parameterTree().state.setProperty ("editorZoom", zoom, nullptr);
    processor.parameterTree().state.setProperty ("theme", "tavoSteel", nullptr);
}

juce::Image paintWhole (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

void BM_EditorOpenToFirstPaint (benchmark::State& state)
{
    bench::initialiseJuce();
    const double zoom = (double) state.range (0) / 100.0;
    SheetProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    setZoomState (processor, zoom);
    double worst = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto image = paintWhole (*editor);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        benchmark::DoNotOptimize (image);
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
        editor.reset(); // ends the first render
    }
    state.counters["worst_ms"] = worst * 1000.0;
    processor.releaseResources();
}
BENCHMARK (BM_EditorOpenToFirstPaint)->Arg (100)->Arg (200)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_EditorTimerTick (benchmark::State& state)
{
    bench::initialiseJuce();
    SheetProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    setZoomState (processor, 1.0);
    SheetEditor editor (processor);
    editor.stopTimer();
    // Settled: the first render published, nothing changing.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! (editor.getExporter().state.load() == exportDone
              && editor.getExporter().lastRevision.load() == editor.getSettingsRevision())
           && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (10);
        editor.timerCallback();
    }
    editor.timerCallback();

    long allocations = 0, ticks = 0;
    double worst = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        {
            test::AllocationGuard guard;
            editor.timerCallback();
            allocations += guard.allocations();
        }
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
        ++ticks;
    }
    state.counters["allocations_per_tick"] = ticks > 0 ? (double) allocations / (double) ticks : 0.0;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["counting"] = test::AllocationGuard::available() ? 1 : 0;
    processor.releaseResources();
}
BENCHMARK (BM_EditorTimerTick)->UseManualTime()->Unit (benchmark::kMicrosecond);

void BM_EditorSnapshot (benchmark::State& state)
{
    bench::initialiseJuce();
    const bool cold = state.range (0) != 0;
    SheetProcessor processor;
    setZoomState (processor, 2.0);
    SheetEditor editor (processor);
    editor.stopTimer();
    paintWhole (editor);
    for (auto _ : state)
    {
        if (cold)
        {
            // What a skin change does before its first paint: every skin-dependent cache rebuilt.
            state.PauseTiming();
            editor.applySkin (editor.getCurrentSkinId() == "tavoSteel" ? "tavoModern" : "tavoSteel");
            state.ResumeTiming();
        }
        auto image = paintWhole (editor);
        benchmark::DoNotOptimize (image);
    }
}
BENCHMARK (BM_EditorSnapshot)->ArgName ("afterSkinChange")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

} // namespace
