// Paint times of the plate pictures against the 33 ms animation frame: the placement view with a
// warm cache at zoom 1 and 2 (what each animation tick repaints), its cold rebuild after a
// stiffness change, and one band card. Software images, one core.
#include "bench/JuceForBench.h"
#include "reverb/KestrilonProcessor.h"
#include "reverb/PlateThumbnail.h"
#include "reverb/PlateView.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using namespace kestrilon;

void setRaw (KestrilonProcessor& processor, const juce::String& id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** A busy band: soft brass with water and orbit, so every moving part is drawn. */
void makeBusy (KestrilonProcessor& processor)
{
    setRaw (processor, "band1Material", 3.0f);
    setRaw (processor, "band1Stiffness", 0.3f);
    setRaw (processor, "band1Water", 0.6f);
    setRaw (processor, "band1Orbit", 0.6f);
}

template <typename ComponentType>
struct Rig
{
    template <typename... Args>
    Rig (float zoomToUse, int width, int height, Args&&... args)
        : component (processor.parameters, std::forward<Args> (args)...), zoom (zoomToUse),
          image (juce::Image::ARGB, juce::roundToInt ((float) width * zoom), juce::roundToInt ((float) height * zoom), true,
                 juce::SoftwareImageType())
    {
        makeBusy (processor);
        component.setLookAndFeel (&laf);
        component.setSize (width, height);
    }

    ~Rig() { component.setLookAndFeel (nullptr); }

    void paint()
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        component.paintEntireComponent (g, true);
    }

    KestrilonProcessor processor;
    tavo_ui::TavoLookAndFeel laf { tavo_ui::findSkin ("tavoSteel") };
    ComponentType component;
    float zoom;
    juce::Image image;
};

void PlateViewPaintWarm (benchmark::State& state)
{
    bench::initialiseJuce();
    Rig<PlateView> rig ((float) state.range (0), 556, 224);
    rig.paint();   // builds the cache
    for (auto _ : state)
        rig.paint();
    if (rig.component.getPlateBuildCount() != 1)
        state.SkipWithError ("the cache was rebuilt");
}
BENCHMARK (PlateViewPaintWarm)->ArgName ("zoom")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void PlateViewPaintAfterStiffnessChange (benchmark::State& state)
{
    bench::initialiseJuce();
    Rig<PlateView> rig (1.0f, 556, 224);
    rig.paint();
    bool toggle = false;
    for (auto _ : state)
    {
        toggle = ! toggle;
        setRaw (rig.processor, "band1Stiffness", toggle ? 0.31f : 0.3f);
        rig.paint();
    }
    if (rig.component.getPlateBuildCount() < (int) state.iterations())
        state.SkipWithError ("the cache was not rebuilt");
}
BENCHMARK (PlateViewPaintAfterStiffnessChange)->Unit (benchmark::kMillisecond);

void PlateThumbnailPaintWarm (benchmark::State& state)
{
    bench::initialiseJuce();
    Rig<PlateThumbnail> rig ((float) state.range (0), 234, 100, 0);
    rig.component.setFocused (true);
    rig.component.setRangeText ("20.0 Hz - 250 Hz");
    rig.paint();
    for (auto _ : state)
        rig.paint();
}
BENCHMARK (PlateThumbnailPaintWarm)->ArgName ("zoom")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

} // namespace
