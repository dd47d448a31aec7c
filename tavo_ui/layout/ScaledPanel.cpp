/*
 * Wraps a component in a parent of the zoomed size and scales it with a transform.
 */
#include "tavo_ui/layout/ScaledPanel.h"

namespace tavo_ui
{

ScaledPanel::ScaledPanel (std::unique_ptr<juce::Component> panel, float factor)
    : content (std::move (panel))
{
    jassert (content != nullptr);
    if (content == nullptr)
        return;
    // The content's own size is unscaled: 520 by 214 at 1.5 gives 780 by 321.
    setSize (juce::roundToInt ((float) content->getWidth() * factor),
             juce::roundToInt ((float) content->getHeight() * factor));
    content->setTransform (juce::AffineTransform::scale (factor));
    addAndMakeVisible (*content);
}

ScaledPanel::~ScaledPanel()
{
    content.reset();
}

std::unique_ptr<juce::Component> showAtZoom (std::unique_ptr<juce::Component> content, float zoom)
{
    // The small margin treats rounding noise around 1 as no zoom.
    if (zoom > 1.001f)
        return std::make_unique<ScaledPanel> (std::move (content), zoom);
    return content;
}

} // namespace tavo_ui
