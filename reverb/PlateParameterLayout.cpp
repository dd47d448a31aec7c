/*
 * Builds the list of parameters the reverb exposes to the host. Small factory helpers turn an id,
 * version, name and range into a float or choice parameter, and createParameterLayout calls them
 * in a fixed sequence, handing each result to the layout, which then owns it. Ids and texts come
 * from the parameter table, metal names and per-band starting values from the engine headers.
 * Per-band parameters are added in several separate loops between and after the global ones, so a
 * band's parameters do not sit together in the sequence.
 */
#include "reverb/PlateParameterLayout.h"

#include "reverb/PlateParameterTable.h"
#include "reverb/engine/PlateModel.h"
#include "reverb/engine/PlateSettings.h"

#include <cmath>
#include <memory>

namespace kestrilon
{

namespace
{

namespace ids = plateParameterIds;

// Version of each id: the release in which the parameter first appeared.
constexpr int firstRelease = 1;
// JUCE takes this number as the version hint, which Audio Unit builds use to order parameters. A
// released id must keep its number, and parameters added later need a higher one.
constexpr int secondRelease = 2; // air, the sidechain and MIDI switches and amounts, per-band metal, mute and solo

// JUCE snaps float values to this interval, counted from the range's start: a 0..1 control has
// 1000 steps.
constexpr float step = 0.001f;

using Param = std::unique_ptr<juce::RangedAudioParameter>;

Param floatParam (const juce::String& id, int version, const juce::String& name,
                  juce::NormalisableRange<float> range, float defaultValue, const char* label = "")
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, version }, name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

Param linear (const juce::String& id, int version, const juce::String& name, float start, float end,
              float defaultValue, const char* label = "")
{
    // With no skew given the range keeps JUCE's default of 1, so travel is proportional to value.
    return floatParam (id, version, name, { start, end, step }, defaultValue, label);
}

/** The skew that puts `centre` at the middle of the control travel of start..end, in single
    precision. */
float centredSkew (float start, float end, float centre)
{
    // JUCE maps a value to travel as proportion^skew, so solving 0.5 = proportion^skew gives this
    // quotient. For 0.25..4 centred on 1 the proportion is 0.75 / 3.75 = 0.2 and the skew about
    // 0.431. The centre must lie strictly between start and end, or a logarithm degenerates.
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

/** A float whose control travel has `centre` at its middle. */
Param centred (const juce::String& id, int version, const juce::String& name, float start, float end, float centre,
               float defaultValue, const char* label)
{
    return floatParam (id, version, name, { start, end, step, centredSkew (start, end, centre) }, defaultValue, label);
}

// N is deduced from the text table, so the number of choices follows the array; defaultIndex must
// be below N.
template <size_t N>
Param choice (const juce::String& id, int version, const juce::String& name, const char* const (&texts)[N],
              int defaultIndex)
{
    juce::StringArray choices;
    for (const auto* text : texts)
        choices.add (text);
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, version }, name, choices, defaultIndex);
}

// Table order becomes choice index. Saved states hold that index, so reordering the table would
// change the metal they recall.
juce::StringArray metalNames()
{
    juce::StringArray names;
    for (const auto& metal : PlateMaterialTable)
        names.add (metal.name);
    return names;
}

// The suffix brings its own leading space: band 0 with " Decay" gives "Low Decay". The band must
// be 0..3, as the index is unchecked.
juce::String bandName (int band, const char* suffix) { return juce::String (plateBandNames[band]) + suffix; }

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using ids::bandId;
    namespace b = ids::band;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The order of these calls is the order the host sees, so inserting one midway shifts the
    // index of each later parameter.
    const auto add = [&layout] (Param p) { layout.add (std::move (p)); };

    add (linear (ids::mix, firstRelease, "Mix", 0.0f, 1.0f, 0.35f));
    add (centred (ids::decay, firstRelease, "Decay", 0.2f, 12.0f, 3.0f, 3.0f, "s"));
    add (linear (ids::air, secondRelease, "Air", 0.0f, 1.0f, 0.5f));
    // All three crossovers share one full range and differ only in centre and default, so these
    // ranges do not keep them in ascending order.
    add (centred (ids::xover1, firstRelease, "Xover Low", 20.0f, 20000.0f, 250.0f, 250.0f, "Hz"));
    add (centred (ids::xover2, firstRelease, "Xover Mid", 20.0f, 20000.0f, 1000.0f, 1000.0f, "Hz"));
    add (centred (ids::xover3, firstRelease, "Xover High", 20.0f, 20000.0f, 4000.0f, 4000.0f, "Hz"));

    for (int band = 0; band < PlateSettings::bandCount; ++band)
    {
        add (centred (bandId (band, b::decay), firstRelease, bandName (band, " Decay"), 0.25f, 4.0f, 1.0f, 1.0f, "x"));
        add (linear (bandId (band, b::level), firstRelease, bandName (band, " Level"), 0.0f, 2.0f, 1.0f));
    }

    add (linear (ids::inGain, firstRelease, "Drive", 0.0f, 2.0f, 1.0f));
    add (linear (ids::tilt, firstRelease, "Tilt", -1.0f, 1.0f, 0.0f));
    // Centre and default are independent: 60 ms sits at mid travel, while the control starts at 0.
    add (centred (ids::predelay, firstRelease, "Pre-Delay", 0.0f, 250.0f, 60.0f, 0.0f, "ms"));
    add (centred (ids::wetLoCut, firstRelease, "Low Cut", 20.0f, 250.0f, 60.0f, 35.0f, "Hz"));

    // One set of engine defaults serves all four bands, and must be filled before the loop reads
    // it.
    BandSettings d;
    initBandDefaults (d);
    for (int band = 0; band < PlateSettings::bandCount; ++band)
    {
        const auto perBand = [&] (const char* suffix, const char* nameSuffix, float start, float end, float defaultValue) {
            add (linear (bandId (band, suffix), firstRelease, bandName (band, nameSuffix), start, end, defaultValue));
        };
        perBand (b::size, " Size", 0.0f, 1.0f, 0.5f);
        perBand (b::stiffness, " Stiffness", 0.0f, 1.0f, d.stiffness);
        perBand (b::shape, " Shape", 1.0f, 3.0f, d.shape);
        perBand (b::driverX, " Driver X", 0.05f, 0.95f, d.driverX);
        perBand (b::driverY, " Driver Y", 0.05f, 0.95f, d.driverY);
        perBand (b::pickLX, " Pickup L X", 0.05f, 0.95f, d.pickLX);
        perBand (b::pickLY, " Pickup L Y", 0.05f, 0.95f, d.pickLY);
        perBand (b::pickRX, " Pickup R X", 0.05f, 0.95f, d.pickRX);
        perBand (b::pickRY, " Pickup R Y", 0.05f, 0.95f, d.pickRY);
        perBand (b::waterX, " Water X", 0.05f, 0.95f, d.waterX);
        perBand (b::waterY, " Water Y", 0.05f, 0.95f, d.waterY);
        perBand (b::water, " Water", 0.0f, 1.0f, 0.0f);
        perBand (b::orbit, " Orbit", 0.0f, 1.0f, 0.0f);
        perBand (b::whoop, " Whoop", 0.0f, 1.0f, 0.0f);
        perBand (b::drift, " Drift", 0.0f, 1.0f, 0.0f);
    }

    add (centred (ids::sloshRate, firstRelease, "Slosh Rate", 0.1f, 3.0f, 0.8f, 0.8f, "Hz"));
    add (centred (ids::orbitRate, firstRelease, "Orbit Rate", 0.02f, 5.0f, 0.5f, 0.5f, "Hz"));
    // The default is an index, not a count: 3 selects the text "4".
    add (choice (ids::plates, firstRelease, "Plates", plateCountNames, 3));
    add (choice (ids::sidechainOn, secondRelease, "Sidechain Modulation", plateSwitchNames, 0));
    add (linear (ids::sidechainWhoop, secondRelease, "Sidechain Whoop", 0.0f, 1.0f, 0.0f));
    add (linear (ids::sidechainSlosh, secondRelease, "Sidechain Slosh", 0.0f, 1.0f, 0.0f));
    add (linear (ids::sidechainFollow, secondRelease, "Sidechain Follow", 0.0f, 1.0f, 0.5f));
    add (linear (ids::sidechainBloom, secondRelease, "Sidechain Bloom", 0.0f, 1.0f, 0.0f));
    add (choice (ids::midiOn, secondRelease, "MIDI Control", plateSwitchNames, 0));

    // Built once and given to all four bands. The names are a run-time list, which the array-based
    // choice helper cannot take, so the parameter is made directly.
    const auto metals = metalNames();
    for (int band = 0; band < PlateSettings::bandCount; ++band)
        add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { bandId (band, b::material), secondRelease },
                                                           bandName (band, " Material"), metals, 0));

    for (int band = 0; band < PlateSettings::bandCount; ++band)
    {
        add (choice (bandId (band, b::mute), secondRelease, bandName (band, " Mute"), plateSwitchNames, 0));
        add (choice (bandId (band, b::solo), secondRelease, bandName (band, " Solo"), plateSwitchNames, 0));
    }
    return layout;
}

} // namespace kestrilon
