#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kestrilon
{

/** An attachment that hands a view one parameter's value in its own units: at every change (and
    at the initial update) changed receives the value, or the parameter's default when a host sent
    one that is not finite, so no NaN reaches the view's geometry. Null when the tree has no such
    parameter. Message thread. */
std::unique_ptr<juce::ParameterAttachment> attachPlateValue (juce::AudioProcessorValueTreeState& tree,
                                                             const juce::String& id,
                                                             std::function<void (float)> changed);

/** The same for a band's Material: changed receives the metal index of plateMetalIndexFor. */
std::unique_ptr<juce::ParameterAttachment> attachPlateMetal (juce::AudioProcessorValueTreeState& tree,
                                                             const juce::String& id,
                                                             std::function<void (int)> changed);

} // namespace kestrilon
