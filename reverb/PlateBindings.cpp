#include "reverb/PlateBindings.h"

#include "reverb/PlateDrawing.h"

#include <cmath>

namespace kestrilon
{

float plateParameterDefault (const juce::RangedAudioParameter& parameter)
{
    // convertFrom0to1 limits to 0..1 and snaps to the range's step.
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

std::unique_ptr<juce::ParameterAttachment> attachPlateValue (juce::AudioProcessorValueTreeState& tree,
                                                             const juce::String& id,
                                                             std::function<void (float)> changed)
{
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr);
    if (parameter == nullptr)
        return nullptr;

    const float fallback = plateParameterDefault (*parameter);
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

    return std::make_unique<juce::ParameterAttachment> (
        *parameter, [changed = std::move (changed)] (float value) { changed (plateMetalIndexFor (value)); },
        nullptr);
}

} // namespace kestrilon
