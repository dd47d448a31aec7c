#pragma once

#include <juce_core/juce_core.h>

namespace kestrilon::plateParameterIds
{

// The reverb's global parameter ids. Hosts' projects, state blocks and presets store them: never
// rename one. The per-band ids are "band", the band's digit 1..4 and one of the suffixes below.
inline constexpr const char* mix = "mix";
inline constexpr const char* decay = "decay";
inline constexpr const char* air = "air";
inline constexpr const char* xover1 = "xover1";
inline constexpr const char* xover2 = "xover2";
inline constexpr const char* xover3 = "xover3";
inline constexpr const char* inGain = "inGain";
inline constexpr const char* tilt = "tilt";
inline constexpr const char* predelay = "predelay";
inline constexpr const char* wetLoCut = "wetLoCut";
inline constexpr const char* sloshRate = "sloshRate";
inline constexpr const char* orbitRate = "orbitRate";
inline constexpr const char* plates = "plates";
inline constexpr const char* sidechainOn = "sc_on";
inline constexpr const char* sidechainWhoop = "sc_whoop";
inline constexpr const char* sidechainSlosh = "sc_slosh";
inline constexpr const char* sidechainFollow = "sc_follow";
inline constexpr const char* sidechainBloom = "sc_bloom";
inline constexpr const char* midiOn = "midi_on";

// Suffixes of the per-band ids.
namespace band
{
inline constexpr const char* decay = "Decay";
inline constexpr const char* level = "Level";
inline constexpr const char* size = "Size";
inline constexpr const char* stiffness = "Stiffness";
inline constexpr const char* shape = "Shape";
inline constexpr const char* driverX = "DriverX";
inline constexpr const char* driverY = "DriverY";
inline constexpr const char* pickLX = "PickLX";
inline constexpr const char* pickLY = "PickLY";
inline constexpr const char* pickRX = "PickRX";
inline constexpr const char* pickRY = "PickRY";
inline constexpr const char* waterX = "WaterX";
inline constexpr const char* waterY = "WaterY";
inline constexpr const char* water = "Water";
inline constexpr const char* orbit = "Orbit";
inline constexpr const char* whoop = "Whoop";
inline constexpr const char* drift = "Drift";
inline constexpr const char* material = "Material";
inline constexpr const char* mute = "Mute";
inline constexpr const char* solo = "Solo";
} // namespace band

inline constexpr int globalCount = 19;
inline constexpr int perBandCount = 20;
inline constexpr int count = globalCount + 4 * perBandCount;

/** The id of a per-band parameter: band 0..3 and a suffix give "band1Decay" .. "band4Solo".
    Message thread; allocates. */
inline juce::String bandId (int band, const char* suffix)
{
    return "band" + juce::String (band + 1) + suffix;
}

} // namespace kestrilon::plateParameterIds

namespace kestrilon
{

/** Display names of the four crossover bands, lowest first; a band's parameter names start with them. */
inline constexpr const char* plateBandNames[] = { "Low", "Lo-Mid", "Hi-Mid", "High" };

// Texts of the reverb's choice parameters, in index order.
inline constexpr const char* plateCountNames[] = { "1", "2", "3", "4" };
inline constexpr const char* plateSwitchNames[] = { "Off", "On" };

} // namespace kestrilon
