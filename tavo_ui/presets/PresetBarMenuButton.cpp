/*
 * Paints the menu button in three layers: the shared frame, a hover or press tint, then the dots
 * on top.
 */
#include "tavo_ui/presets/PresetBarMenuButton.h"

#include "tavo_ui/lookandfeel/TavoLookAndFeel.h"
#include "tavo_ui/presets/PresetBarFrame.h"

namespace tavo_ui
{

PresetBarMenuButton::PresetBarMenuButton() : juce::Button ("Presets menu")
{
}

void PresetBarMenuButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& skin = skinFor (*this);
    const auto area = presetBarFrameArea (getLocalBounds());
    paintPresetBarFrame (g, area, skin);

    if (highlighted || down)
    {
        // Pressed wins when both flags are set.
        g.setColour (skin.colours[3].withAlpha (down ? 0.35f : 0.2f));
        g.fillRoundedRectangle (area, 4.0f);
    }

    const auto bounds = getLocalBounds().toFloat();
    // The dot size follows the shorter side: at 24 px d is 3.12, and centres 2d apart leave a gap
    // of one dot between neighbours.
    const float d = 0.13f * juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto centre = bounds.getCentre();

    g.setColour (skin.colours[4]);
    for (int i = -1; i <= 1; ++i)
        g.fillEllipse (centre.x - 0.5f * d, centre.y + 2.0f * d * (float) i - 0.5f * d, d, d);
}

} // namespace tavo_ui
