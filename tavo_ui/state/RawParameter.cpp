/*
 * Ties parameter ids to the tree's atomic values and replaces non-finite readings with the
 * parameter's snapped default, which find computes once so that read needs just one atomic load
 * and a test.
 */
#include "tavo_ui/state/RawParameter.h"

#include <cmath>

namespace tavo_ui
{

RawParameter RawParameter::find (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    RawParameter raw;
    if (auto* parameter = tree.getParameter (id))
    {
        raw.value = tree.getRawParameterValue (id);
        raw.fallback = plainDefault (*parameter);
    }
    return raw;
}

float RawParameter::read() const noexcept
{
    if (value == nullptr)
        return 0.0f;
    // Relaxed order is enough because the value stands alone and publishes no other data.
    const float v = value->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

float plainDefault (const juce::RangedAudioParameter& parameter)
{
    // convertFrom0to1 limits to 0..1 and snaps to the range's step.
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

float finiteOrDefault (const juce::RangedAudioParameter& parameter, float value)
{
    return std::isfinite (value) ? value : plainDefault (parameter);
}

} // namespace tavo_ui
