// Message-thread cost of the reverb's live widgets: the spectrum analyser's tick with a fresh
// 2048-sample window (two windowed 2048-point transforms, 96 bands, bars and peaks) beside the cost
// floor of the two bare transforms measured in the same run, the tick without a window, and the
// paint of one level meter and of the analyser, at zoom 1 and 2. Times are this thread's CPU time;
// the allocation guard counts heap calls inside the timed analyser ticks (the goal is none).
#include "bench/BenchClock.h"
#include "bench/JuceForBench.h"
#include "reverb/KestrilonProcessor.h"
#include "reverb/LevelMeter.h"
#include "reverb/SpectrumAnalyzer.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tests/support/AllocationGuard.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>

using namespace kestrilon;

namespace
{

using kestrilon::bench::threadSeconds;

/** A tone and noise at 48 kHz in the processor's hand-off, as a playing reverb leaves it. */
void fillHandoff (KestrilonProcessor& processor)
{
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    auto& a = processor.analyser;
    a.sampleRate.store (48000.0);
    for (int i = 0; i < AnalyserHandoff::windowSize; ++i)
    {
        const float tone = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
        a.handoffLeft[(size_t) i] = tone + noise (rng);
        a.handoffRight[(size_t) i] = 0.8f * tone + noise (rng);
    }
}

/** Two bare 2048-point frequency-only transforms on copies of the window: the tick's cost floor. */
struct TransformFloor
{
    juce::dsp::FFT fft { SpectrumAnalyzer::fftOrder };
    std::array<float, 2 * SpectrumAnalyzer::fftSize> left {}, right {};

    void run (const AnalyserHandoff& a)
    {
        std::copy (a.handoffLeft.begin(), a.handoffLeft.end(), left.begin());
        std::copy (a.handoffRight.begin(), a.handoffRight.end(), right.begin());
        fft.performFrequencyOnlyForwardTransform (left.data());
        fft.performFrequencyOnlyForwardTransform (right.data());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
};

void AnalyserTickWithWindow (benchmark::State& state)
{
    bench::initialiseJuce();
    auto processor = std::make_unique<KestrilonProcessor>();
    auto analyser = std::make_unique<SpectrumAnalyzer> (*processor);
    analyser->stopTimer();
    analyser->setBounds (0, 0, 372, 96);
    fillHandoff (*processor);
    processor->analyser.ready.store (true);
    analyser->timerCallback();   // band table for the rate

    // Tick and floor alternate, so both see the same load on a shared machine.
    TransformFloor floorWork;
    long allocations = 0, ticks = 0;
    double worst = 0.0, total = 0.0, floorTotal = 0.0;
    for (auto _ : state)
    {
        // The audio thread has handed over a new window (same samples: the work is the same).
        processor->analyser.ready.store (true, std::memory_order_release);
        test::AllocationGuard guard;
        const double t0 = threadSeconds();
        analyser->timerCallback();
        const double dt = threadSeconds() - t0;
        allocations += guard.allocations() + guard.frees();
        worst = std::max (worst, dt);
        total += dt;
        ++ticks;

        const double f0 = threadSeconds();
        floorWork.run (processor->analyser);
        floorTotal += threadSeconds() - f0;
    }
    const double floor = floorTotal / (double) ticks;
    state.counters["mean_us"] = 1.0e6 * total / (double) ticks;
    state.counters["worst_us"] = 1.0e6 * worst;
    state.counters["floor_us"] = 1.0e6 * floor;
    state.counters["vs_floor"] = (total / (double) ticks) / floor;
    state.counters["goal_share"] = (total / (double) ticks) / 0.5e-3;   // of the 0.5 ms goal
    state.counters["heap_calls"] = (double) allocations;
}
BENCHMARK (AnalyserTickWithWindow);

void AnalyserTickWithoutWindow (benchmark::State& state)
{
    bench::initialiseJuce();
    auto processor = std::make_unique<KestrilonProcessor>();
    auto analyser = std::make_unique<SpectrumAnalyzer> (*processor);
    analyser->stopTimer();
    long allocations = 0;
    for (auto _ : state)
    {
        test::AllocationGuard guard;
        analyser->timerCallback();
        allocations += guard.allocations() + guard.frees();
    }
    state.counters["heap_calls"] = (double) allocations;
}
BENCHMARK (AnalyserTickWithoutWindow);

template <typename MakeComponent>
void paintBench (benchmark::State& state, MakeComponent&& make, int width, int height)
{
    bench::initialiseJuce();
    const float scale = (float) state.range (0);
    tavo_ui::TavoLookAndFeel lf (tavo_ui::findSkin ("tavoSteel"));
    auto processor = std::make_unique<KestrilonProcessor>();
    auto component = make (*processor);
    component->setLookAndFeel (&lf);
    component->setBounds (0, 0, width, height);

    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale), true,
                       juce::SoftwareImageType());
    {
        // The first frame loads the face and fills the glyph cache; the figures are for later ones.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component->paintEntireComponent (g, false);
    }
    double worst = 0.0, total = 0.0;
    long frames = 0;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        const double t0 = threadSeconds();
        component->paintEntireComponent (g, false);
        const double dt = threadSeconds() - t0;
        worst = std::max (worst, dt);
        total += dt;
        ++frames;
    }
    state.counters["mean_us"] = 1.0e6 * total / (double) frames;
    state.counters["worst_us"] = 1.0e6 * worst;
    component->setLookAndFeel (nullptr);
}

void LevelMeterPaint (benchmark::State& state)
{
    paintBench (state, [] (KestrilonProcessor&)
    {
        auto meter = std::make_unique<LevelMeter> ("OUT", "tip", [] (float& r, float& p) { r = 0.2f; p = 0.9f; });
        meter->stopTimer();
        for (int i = 0; i < 40; ++i)
            meter->timerCallback();
        return meter;
    }, 100, 24);
}
BENCHMARK (LevelMeterPaint)->Arg (1)->Arg (2);

void AnalyserPaint (benchmark::State& state)
{
    paintBench (state, [] (KestrilonProcessor& processor)
    {
        auto analyser = std::make_unique<SpectrumAnalyzer> (processor);
        analyser->stopTimer();
        fillHandoff (processor);
        processor.analyser.ready.store (true);
        analyser->timerCallback();
        return analyser;
    }, 372, 96);
}
BENCHMARK (AnalyserPaint)->Arg (1)->Arg (2);

} // namespace
