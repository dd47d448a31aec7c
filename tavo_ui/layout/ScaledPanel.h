#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tavo_ui
{

/** Shows a component at a zoom factor: owns it, scales it by the factor through a transform and
    takes the scaled size, while the content keeps its own size and coordinates. The editors' about
    call-outs hold the about panel in one when the window is zoomed in. Message thread only. */
class ScaledPanel : public juce::Component
{
public:
    /** Size: the content's width and height times factor, each rounded to the nearest integer.
        The content is made visible and added. */
    ScaledPanel (std::unique_ptr<juce::Component> content, float factor);
    /** Destroys the content first. */
    ~ScaledPanel() override;

    juce::Component* getContent() const noexcept { return content.get(); }

private:
    std::unique_ptr<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledPanel)
};

/** The content as a call-out shows it at an editor's zoom: itself at 100 % and below, else inside a
    ScaledPanel at that zoom. */
std::unique_ptr<juce::Component> showAtZoom (std::unique_ptr<juce::Component> content, float zoom);

} // namespace tavo_ui
