#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** The preset bar's small menu button ("Presets menu"): three dots stacked in a framed square, in
    the colours of the skin of its look-and-feel. The bar calls it PresetBar::MenuButton. */
class PresetBarMenuButton : public juce::Button
{
public:
    PresetBarMenuButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBarMenuButton)
};

} // namespace tavo_ui
