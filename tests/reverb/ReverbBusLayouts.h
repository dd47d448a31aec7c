#pragma once

// The bus layouts the reverb accepts and refuses, shared by the in-process and the VST3 host tests.
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrilon::test
{

inline juce::AudioProcessor::BusesLayout reverbLayout (const juce::AudioChannelSet& in,
                                                       const juce::AudioChannelSet& out,
                                                       const juce::AudioChannelSet& side)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.inputBuses.add (side);
    layout.outputBuses.add (out);
    return layout;
}

struct ReverbBusCase
{
    const char* name;
    juce::AudioChannelSet in, out, side;
    bool accepted;
};

/** Mono or stereo in to the same or wider out, with a disabled, mono or stereo sidechain. */
inline std::vector<ReverbBusCase> reverbBusCases()
{
    using Set = juce::AudioChannelSet;
    return {
        { "mono to mono", Set::mono(), Set::mono(), Set::disabled(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), Set::disabled(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "stereo to mono", Set::stereo(), Set::mono(), Set::disabled(), false },
        { "no input", Set::disabled(), Set::stereo(), Set::disabled(), false },
        { "surround in and out", Set::create5point1(), Set::create5point1(), Set::disabled(), false },
        { "stereo to quadraphonic", Set::stereo(), Set::quadraphonic(), Set::disabled(), false },
        { "mono sidechain", Set::stereo(), Set::stereo(), Set::mono(), true },
        { "stereo sidechain", Set::mono(), Set::stereo(), Set::stereo(), true },
        { "three-channel sidechain", Set::stereo(), Set::stereo(), Set::createLCR(), false },
        { "surround sidechain", Set::stereo(), Set::stereo(), Set::create5point1(), false },
    };
}

} // namespace kestrilon::test
