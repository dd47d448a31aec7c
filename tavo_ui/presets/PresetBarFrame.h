#pragma once

#include "tavo_ui/skins/SkinRegistry.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** The area the preset bar's small buttons paint in: their bounds inset by 1 on every side. */
juce::Rectangle<float> presetBarFrameArea (juce::Rectangle<int> bounds);

/** The frame of the preset bar's small buttons: the area filled as a rounded rectangle (corner 4)
    in the skin's surface colour (2), outlined with a 1 px line in its outline colour (3). */
void paintPresetBarFrame (juce::Graphics& g, juce::Rectangle<float> area, const SkinRecord& skin);

} // namespace tavo_ui
