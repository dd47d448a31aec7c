// Message-thread cost of the whole reverb editor: the time from asking for an editor to its first
// painted frame at zoom 1 and 2 (building every child, the layout, the first paint with its cached
// plate pictures), a snapshot of the whole editor at zoom 2 while the plates, meters and analyser
// move, and one 100 ms timer tick with the heap calls the allocation guard counts in it. Times are
// this thread's CPU time, beside the wall time for the first paint.
#include "bench/BenchClock.h"
#include "bench/JuceForBench.h"
#include "reverb/KestrilonProcessor.h"
#include "reverb/PlateEditor.h"
#include "tests/support/AllocationGuard.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace kestrilon;

namespace
{

using kestrilon::bench::threadSeconds;
using kestrilon::bench::wallSeconds;

/** A tone with bursts of noise through the processor, so meters, analyser and plates have
    something to show; then the editor's and its live widgets' timers once. */
void playInto (KestrilonProcessor& processor, PlateEditor& editor, int blocks)
{
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (3);
    static double phase = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float noise = (b % 8) == 0 ? 0.5f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
            const float v = 0.3f * (float) std::sin (phase) + noise;
            phase += 2.0 * juce::MathConstants<double>::pi * 330.0 / 48000.0;
            audio.setSample (0, i, v);
            audio.setSample (1, i, 0.7f * v);
        }
        processor.processBlock (audio, midi);
    }
    editor.getInMeter()->timerCallback();
    editor.getOutMeter()->timerCallback();
    editor.getSidechainPanel()->analyser.timerCallback();
    editor.getPlateView().timerCallback();
    editor.timerCallback();
}

void EditorFirstPaint (benchmark::State& state)
{
    bench::initialiseJuce();
    const double zoom = (double) state.range (0);
    auto processor = std::make_unique<KestrilonProcessor>();
    processor->updateChecker.setStartHandler ([] (const juce::String&, bool) {});

    double worst = 0.0, total = 0.0, wallTotal = 0.0;
    long openings = 0;
    for (auto _ : state)
    {
        processor->parameters.state.setProperty ("editorZoom", zoom, nullptr);
        const double w0 = wallSeconds();
        const double t0 = threadSeconds();
        auto editor = std::make_unique<PlateEditor> (*processor);
        auto frame = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const double dt = threadSeconds() - t0;
        wallTotal += wallSeconds() - w0;
        benchmark::DoNotOptimize (frame);
        worst = std::max (worst, dt);
        total += dt;
        ++openings;
        editor.reset();
    }
    state.counters["mean_ms"] = 1.0e3 * total / (double) openings;
    state.counters["worst_ms"] = 1.0e3 * worst;
    state.counters["wall_ms"] = 1.0e3 * wallTotal / (double) openings;
    state.counters["goal_share"] = (total / (double) openings) / 0.25;   // of the 250 ms goal
}
BENCHMARK (EditorFirstPaint)->Arg (1)->Arg (2)->Iterations (12)->Unit (benchmark::kMillisecond);

void EditorSnapshotZoom2 (benchmark::State& state)
{
    bench::initialiseJuce();
    auto processor = std::make_unique<KestrilonProcessor>();
    processor->updateChecker.setStartHandler ([] (const juce::String&, bool) {});
    processor->prepareToPlay (48000.0, 512);
    processor->parameters.state.setProperty ("editorZoom", 2.0, nullptr);
    auto editor = std::make_unique<PlateEditor> (*processor);
    editor->getLinkToggle().setToggleState (true, juce::sendNotificationSync);
    playInto (*processor, *editor, 40);
    benchmark::DoNotOptimize (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f));

    double worst = 0.0, total = 0.0;
    long frames = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        playInto (*processor, *editor, 3);   // a new frame of the moving parts
        state.ResumeTiming();
        const double t0 = threadSeconds();
        auto frame = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const double dt = threadSeconds() - t0;
        benchmark::DoNotOptimize (frame);
        worst = std::max (worst, dt);
        total += dt;
        ++frames;
    }
    state.counters["mean_ms"] = 1.0e3 * total / (double) frames;
    state.counters["worst_ms"] = 1.0e3 * worst;
    state.counters["goal_share"] = (total / (double) frames) / 0.025;   // of the 25 ms goal
    editor.reset();
    processor->releaseResources();
}
BENCHMARK (EditorSnapshotZoom2)->Iterations (30)->Unit (benchmark::kMillisecond);

void EditorTimerTick (benchmark::State& state)
{
    bench::initialiseJuce();
    auto processor = std::make_unique<KestrilonProcessor>();
    processor->updateChecker.setStartHandler ([] (const juce::String&, bool) {});
    auto editor = std::make_unique<PlateEditor> (*processor);
    editor->timerCallback();

    double worst = 0.0, total = 0.0;
    long ticks = 0, heapCalls = 0;
    float gain = 1.0f;
    for (auto _ : state)
    {
        // The limiter acts now and then, so the lamp lights and fades as it does while playing.
        gain = (ticks % 40) == 0 ? 0.8f : 1.0f;
        processor->telemetry.limiterGain.store (gain);
        test::AllocationGuard guard;
        const double t0 = threadSeconds();
        editor->timerCallback();
        const double dt = threadSeconds() - t0;
        heapCalls += guard.allocations() + guard.frees();
        worst = std::max (worst, dt);
        total += dt;
        ++ticks;
    }
    state.counters["mean_us"] = 1.0e6 * total / (double) ticks;
    state.counters["worst_us"] = 1.0e6 * worst;
    state.counters["heap_calls_per_tick"] = (double) heapCalls / (double) ticks;
    state.counters["goal_share"] = (total / (double) ticks) / 0.2e-3;   // of the 0.2 ms goal
}
BENCHMARK (EditorTimerTick);

} // namespace
