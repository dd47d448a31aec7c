// What the sheet view costs the message thread on a 2 x 2 m sheet (129 x 129 grid points) with 48
// sheet modes and 48 shake modes ringing: one push (new fields and a whole paint of the 440 x 440
// display, at zoom 1 and 2), beside a reference push that first sums both mode sets over the whole
// grid as accumulateVisualFields does and then paints; and one frame tick (ring read, shape
// selection, animation, change bound and push), which needs a window on a display.
// At 30 pushes a second, a push of p ms takes 3 p % of the message thread.
#include "bench/JuceForBench.h"
#include "instrument/SheetProcessor.h"
#include "instrument/SheetView3D.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/skins/SkinRegistry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

using namespace kestrilon;

namespace
{

constexpr int modeCount = 48;

sheet::SharedVisualShapes randomShapes (int kind, int version, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    auto s = std::make_shared<sheet::SheetVisualShapes>();
    const auto grid = sheet::visualGridSize (2.0, 2.0);
    s->kind = kind;
    s->version = version;
    s->basisVersion = version;
    s->modeCount = modeCount;
    s->gridNx = grid.nx;
    s->gridNy = grid.ny;
    s->lengthX = s->lengthY = 2.0;
    for (int k = 0; k < modeCount; ++k)
        s->frequencyHz[k] = 20.0f + 15.0f * (float) k;
    auto values = std::make_shared<std::vector<float>> ((size_t) modeCount * (size_t) grid.nx * (size_t) grid.ny * 3);
    for (float& v : *values)
        v = 0.5f * unit (random);
    s->grids = values;
    return s;
}

/** A processor showing a 2 x 2 m sheet, a frame of the editor's size in a skin, and ringing
    snapshots with both mode sets. */
struct ViewRig
{
    SheetProcessor processor;
    tavo_ui::TavoLookAndFeel look { tavo_ui::defaultSkin() };
    SheetView3D view { processor };
    std::mt19937 random { 3 };
    sheet::SharedVisualShapes sheetShapes = randomShapes (0, 5, random);
    sheet::SharedVisualShapes shakeShapes = randomShapes (1, 9, random);
    uint64_t id = 0;

    ViewRig()
    {
        for (const char* p : { "width", "height" })
            if (auto* parameter = processor.parameterTree().getParameter (p))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (2.0f));
        view.setLookAndFeel (&look);
        view.setColour (juce::Slider::thumbColourId, juce::Colour (0xff0e1116));
        view.display.setColour (juce::Slider::thumbColourId, juce::Colour (0xff0e1116));
        view.stopTimer();
        view.setSize (440, 440);
        processor.sheetModelShapes().publish (sheetShapes);
        processor.shakeModelShapes().publish (shakeShapes);
    }
    ~ViewRig() { view.setLookAndFeel (nullptr); }

    sheet::SheetModeSnapshot snapshot()
    {
        std::uniform_real_distribution<double> unit (-0.02, 0.02);
        sheet::SheetModeSnapshot s;
        sheet::initModeDisplay (s);
        s.id = ++id;
        s.modelVersion = 5;
        s.modeCount = modeCount;
        s.shakeBasisVersion = 9;
        for (int i = 0; i < modeCount; ++i)
        {
            s.amplitude[i] = unit (random);
            s.shakeAmplitude[i] = unit (random);
        }
        s.strikeCount = 1;
        s.lastStrikeKind = 0;
        s.strikeX = 0.4f;
        s.strikeY = 0.3f;
        return s;
    }

    DisplayFrame frame()
    {
        DisplayFrame f;
        f.snapshot = snapshot();
        f.shapesA = sheetShapes;
        f.shapesB = shakeShapes;
        return f;
    }
};

using Clock = std::chrono::steady_clock;

void reportTimes (benchmark::State& state, double totalSeconds, double worstSeconds)
{
    const double mean = totalSeconds / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["mean_ms"] = mean * 1e3;
    state.counters["worst_ms"] = worstSeconds * 1e3;
    state.counters["thread_pct_at_30Hz"] = mean * 30.0 * 100.0;
}

/** One push: the fields from the frame's amplitudes, then the whole display painted. With
    `fullGrid`, the fields are first summed over every grid point, as a display without the
    shortcut would. */
void push (benchmark::State& state, bool fullGrid)
{
    kestrilon::bench::initialiseJuce();
    const float zoom = (float) state.range (0);
    ViewRig rig;
    juce::Image image (juce::Image::ARGB, (int) (440 * zoom), (int) (440 * zoom), true, juce::SoftwareImageType());
    std::vector<double> w, dx, dy;
    double total = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        const DisplayFrame f = rig.frame();
        const auto start = Clock::now();
        if (fullGrid)
            for (const auto* set : { &f.shapesA, &f.shapesB })
            {
                sheet::accumulateVisualFields (**set, set == &f.shapesA ? f.snapshot.amplitude : f.snapshot.shakeAmplitude,
                                               &w, &dx, &dy);
                benchmark::DoNotOptimize (w.data());
            }
        rig.view.display.setDisplayFrame (f);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (zoom));
            rig.view.display.paintEntireComponent (g, true);
        }
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        total += seconds;
        worst = std::max (worst, seconds);
    }
    reportTimes (state, total, worst);
}

void BM_ViewPush (benchmark::State& state) { push (state, false); }
void BM_ViewPushFullGridReference (benchmark::State& state) { push (state, true); }

/** One frame tick that pushes (a new snapshot every tick), the view on the desktop; the repaint it
    asks for is left to the message loop and not counted. */
void BM_ViewTick (benchmark::State& state)
{
    if (! kestrilon::bench::initialiseJuce())
    {
        state.SkipWithError ("needs a display (run under xvfb-run)");
        return;
    }
    ViewRig rig;
    rig.view.addToDesktop (0);
    rig.view.setVisible (true);
    double total = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        rig.processor.modeSnapshots().publish (rig.snapshot());
        const auto start = Clock::now();
        rig.view.timerCallback();
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        total += seconds;
        worst = std::max (worst, seconds);
    }
    state.counters["pushes"] = (double) rig.view.getPushCount();
    reportTimes (state, total, worst);
    rig.view.removeFromDesktop();
}

} // namespace

BENCHMARK (BM_ViewPush)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ViewPushFullGridReference)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ViewTick)->Unit (benchmark::kMicrosecond);

namespace
{
/** The push's two halves apart: the fields of both mode sets at the shading image's nodes, and a
    paint whose fields are already built. */
void BM_ViewFieldsOnly (benchmark::State& state)
{
    kestrilon::bench::initialiseJuce();
    ViewRig rig;
    const DisplayFrame f = rig.frame();
    ShadingNodes nodesA, nodesB;
    gatherShadingNodes (f.shapesA, 33, 65, nodesA);
    gatherShadingNodes (f.shapesB, 33, 65, nodesB);
    ShadingField a, b;
    for (auto _ : state)
    {
        sampleShadingField (nodesA, f.snapshot.amplitude, a);
        sampleShadingField (nodesB, f.snapshot.shakeAmplitude, b);
        benchmark::DoNotOptimize (a.displacement.data());
        benchmark::DoNotOptimize (b.displacement.data());
    }
}

void BM_ViewPaintOnly (benchmark::State& state)
{
    kestrilon::bench::initialiseJuce();
    const float zoom = (float) state.range (0);
    ViewRig rig;
    juce::Image image (juce::Image::ARGB, (int) (440 * zoom), (int) (440 * zoom), true, juce::SoftwareImageType());
    rig.view.display.setDisplayFrame (rig.frame());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        rig.view.display.paintEntireComponent (g, true);
    }
}
} // namespace

BENCHMARK (BM_ViewFieldsOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ViewPaintOnly)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
