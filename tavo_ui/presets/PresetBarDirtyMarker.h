#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavo_ui
{

/** The preset bar's modified marker ("Preset modified marker"): a framed dot while dirty, nothing
    otherwise. The bar sets dirty, lets it take clicks (and so show its tooltip) only while dirty
    and repaints it. The bar calls it PresetBar::DirtyMarker. */
class PresetBarDirtyMarker : public juce::Component,
                             public juce::SettableTooltipClient
{
public:
    PresetBarDirtyMarker();

    void paint (juce::Graphics& g) override;

    bool dirty = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBarDirtyMarker)
};

} // namespace tavo_ui
