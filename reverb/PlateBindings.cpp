/*
 * Wraps parameter attachments so that views get cleaned values: a finite float or a metal index.
 * Building one reports nothing yet; the caller asks for the initial update. The caller also owns
 * the attachment and must drop it before anything `changed` refers to.
 */
#include "reverb/PlateBindings.h"

#include "reverb/PlateDrawing.h"
#include "tavo_ui/state/RawParameter.h"

#include <cmath>

namespace kestrilon
{

std::unique_ptr<juce::ParameterAttachment> attachPlateValue (juce::AudioProcessorValueTreeState& tree,
                                                             const juce::String& id,
                                                             std::function<void (float)> changed)
{
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr);
    if (parameter == nullptr)
        return nullptr;

    // Read once and copied into the callback, which then needs no access to the parameter.
    const float fallback = tavo_ui::plainDefault (*parameter);
    return std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [fallback, changed = std::move (changed)] (float value) { changed (std::isfinite (value) ? value : fallback); },
        nullptr);
}

std::unique_ptr<juce::ParameterAttachment> attachPlateMetal (juce::AudioProcessorValueTreeState& tree,
                                                             const juce::String& id,
                                                             std::function<void (int)> changed)
{
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr);
    if (parameter == nullptr)
        return nullptr;

    // No finite check is needed here, as plateMetalIndexFor maps NaN and infinities to index 0.
    return std::make_unique<juce::ParameterAttachment> (
        *parameter, [changed = std::move (changed)] (float value) { changed (plateMetalIndexFor (value)); },
        nullptr);
}

} // namespace kestrilon
