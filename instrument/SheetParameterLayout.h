#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrilon::sheet
{

/** The instrument's 27 automatable parameters in host order, with their versioned ids, ranges,
    steps, skews, unit labels and texts; defaults from a default-constructed SheetSettings.
    Message thread; pure; called once per processor. */
juce::AudioProcessorValueTreeState::ParameterLayout createSheetParameterLayout();

} // namespace kestrilon::sheet
