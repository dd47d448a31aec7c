// Paint cost of one 100 x 100 rotary knob per style into a software ARGB image (an editor repaints
// about 30 knobs, so anything above 0.5 ms a knob is too slow), and the cost of creating each
// embedded typeface from its bytes (paid once per family, weight and look-and-feel).
#include "bench/JuceForBench.h"
#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace tavo_ui;

void knobPaint (benchmark::State& state)
{
    kestrilon::bench::initialiseJuce();
    const int style = (int) state.range (0);
    SkinRecord skin = findSkin ("tavoModern");
    skin.knobStyle = style;
    TavoLookAndFeel lf (skin);
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
    const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
    float position = 0.0f;
    for (auto _ : state)
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 100, 100, position, start, end, slider);
        position = position >= 1.0f ? 0.0f : position + 0.01f;
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.SetLabel ("style " + std::to_string (style));
}
BENCHMARK (knobPaint)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);

void typefaceCreation (benchmark::State& state)
{
    kestrilon::bench::initialiseJuce();
    const auto family = (FontFamily) state.range (0);
    const bool bold = state.range (1) != 0;
    const auto file = embeddedFontFile (family, bold);
    for (auto _ : state)
    {
        auto face = createTypefaceFromFontFile (file);
        benchmark::DoNotOptimize (face.get());
    }
    state.SetLabel ((fontFamilyName (family) + (bold ? " Bold" : " Regular") + ", "
                     + juce::String ((int) file.size / 1024) + " KiB").toStdString());
}
BENCHMARK (typefaceCreation)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

// What a first paint of text pays on top: the typeface plus the outlines of the glyphs it draws.
void typefaceCreationAndFirstText (benchmark::State& state)
{
    kestrilon::bench::initialiseJuce();
    const auto family = (FontFamily) state.range (0);
    juce::Image image (juce::Image::ARGB, 200, 30, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        auto face = createTypefaceFromFontFile (embeddedFontFile (family, false));
        juce::Graphics g (image);
        g.setFont (juce::Font (face).withHeight (14.0f));
        g.drawText ("Plate Decay 2.4 s", image.getBounds(), juce::Justification::centredLeft, false);
    }
    state.SetLabel (fontFamilyName (family).toStdString());
}
BENCHMARK (typefaceCreationAndFirstText)->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);

} // namespace
