#include "tavo_ui/presets/PresetBarDirtyMarker.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/presets/PresetBarFrame.h"

namespace tavo_ui
{

PresetBarDirtyMarker::PresetBarDirtyMarker() : juce::Component ("Preset modified marker")
{
}

void PresetBarDirtyMarker::paint (juce::Graphics& g)
{
    if (! dirty)
        return;

    const auto& skin = skinFor (*this);
    const auto area = presetBarFrameArea (getLocalBounds());
    paintPresetBarFrame (g, area, skin);

    const float d = 0.32f * juce::jmin (area.getWidth(), area.getHeight());
    g.setColour (skin.colours[4]);
    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (area.getCentre()));
}

} // namespace tavo_ui
