/*
 * Computes and paints the rounded frame shared by the preset bar's small buttons.
 */
#include "tavo_ui/presets/PresetBarFrame.h"

namespace tavo_ui
{

juce::Rectangle<float> presetBarFrameArea (juce::Rectangle<int> bounds)
{
    const auto b = bounds.toFloat();
    // The clamp keeps a button narrower than 2 px at width 0 instead of a negative size.
    return { b.getX() + 1.0f, b.getY() + 1.0f,
             juce::jmax (0.0f, b.getWidth() - 2.0f), juce::jmax (0.0f, b.getHeight() - 2.0f) };
}

void paintPresetBarFrame (juce::Graphics& g, juce::Rectangle<float> area, const SkinRecord& skin)
{
    g.setColour (skin.colours[2]);
    g.fillRoundedRectangle (area, 4.0f);

    // A stroke is centred on its path, so insetting by half its 1 px width keeps it inside the
    // filled area.
    const juce::Rectangle<float> line { area.getX() + 0.5f, area.getY() + 0.5f,
                                        juce::jmax (0.0f, area.getWidth() - 1.0f),
                                        juce::jmax (0.0f, area.getHeight() - 1.0f) };
    g.setColour (skin.colours[3]);
    g.drawRoundedRectangle (line, 4.0f, 1.0f);
}

} // namespace tavo_ui
