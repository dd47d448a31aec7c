#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon
{

/** The reverb's 99 automatable parameters in host order: 19 global ones and 20 for each of the
    four crossover bands, with versioned ids, names, ranges (step 0.001 on every float), skews,
    unit labels and choice texts. Message thread; called once per processor. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace kestrilon
