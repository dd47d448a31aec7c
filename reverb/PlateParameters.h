#pragma once

#include "reverb/engine/PlateSettings.h"
#include "tavo_ui/state/RawParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kestrilon
{

/** Where the parameter tree keeps the raw (real-unit) value of one parameter, and its default that
    stands in for a NaN or an infinity there. */
using PlateParameterRef = tavo_ui::RawParameter;

/** The 99 parameters of the reverb as cached references, filled once when the processor is built
    and valid for the tree's life. */
struct PlateParameterRefs
{
    using Ref = PlateParameterRef;

    Ref mix, decay, air, xover1, xover2, xover3, inGain, tilt, predelay, wetLoCut;
    Ref sloshRate, orbitRate, plates;
    Ref sidechainOn, sidechainWhoop, sidechainSlosh, sidechainFollow, sidechainBloom, midiOn;

    struct Band
    {
        Ref decay, level, size, stiffness, shape;
        Ref driverX, driverY, pickLX, pickLY, pickRX, pickRY, waterX, waterY;
        Ref water, orbit, whoop, drift, material, mute, solo;
    };
    std::array<Band, PlateSettings::bandCount> bands;
};

/** Looks every id up in the tree once (by string) and keeps where its raw value lives and its
    default. Message thread, at construction. */
PlateParameterRefs cachePlateParameters (const juce::AudioProcessorValueTreeState& tree);

/** One parameter's value in its own units by the read rule: the raw value, or the parameter's
    default (snapped to its step) when the raw value is not finite; 0 for an id without a parameter.
    Looks the id up by string: message thread. */
float readRawParameter (const juce::AudioProcessorValueTreeState& tree, const juce::String& id);

/** The read rule through a cached reference. Any thread; one relaxed atomic load. */
float readRawParameter (const PlateParameterRef& ref) noexcept;

/** The whole parameter set as the engine's record: solo and mute folded into the band levels, the
    size turned into its frequency term, choices into counts and metal indices, the crossovers put
    in order and kept apart by at least 2/3 octave. The record may mix values from before and after
    a concurrent change. Any thread, audio thread included: no lock, no allocation. */
PlateSettings readPlateSettings (const PlateParameterRefs& refs) noexcept;

} // namespace kestrilon
