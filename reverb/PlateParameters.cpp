/*
 * Turns the plugin's parameter tree into the settings record the engine reads. Two tables pair
 * each parameter id with a pointer to the field that holds its reference. cachePlateParameters
 * walks them once to resolve the strings, and readPlateSettings then works through the resulting
 * references without touching an id again. Both readRawParameter overloads end in ref.read(), so a
 * cached read and a read by id follow the same rule.
 */
#include "reverb/PlateParameters.h"

#include "reverb/PlateParameterTable.h"
#include "reverb/engine/PlateModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace kestrilon
{

namespace
{

namespace ids = plateParameterIds;
using Refs = PlateParameterRefs;

// Stores a pointer to member, not an address, so one constant table can fill whichever
// PlateParameterRefs object is being built.
struct GlobalSlot
{
    const char* id;
    Refs::Ref Refs::*field;
};

constexpr GlobalSlot globalSlots[] = {
    { ids::mix, &Refs::mix },
    { ids::decay, &Refs::decay },
    { ids::air, &Refs::air },
    { ids::xover1, &Refs::xover1 },
    { ids::xover2, &Refs::xover2 },
    { ids::xover3, &Refs::xover3 },
    { ids::inGain, &Refs::inGain },
    { ids::tilt, &Refs::tilt },
    { ids::predelay, &Refs::predelay },
    { ids::wetLoCut, &Refs::wetLoCut },
    { ids::sloshRate, &Refs::sloshRate },
    { ids::orbitRate, &Refs::orbitRate },
    { ids::plates, &Refs::plates },
    { ids::sidechainOn, &Refs::sidechainOn },
    { ids::sidechainWhoop, &Refs::sidechainWhoop },
    { ids::sidechainSlosh, &Refs::sidechainSlosh },
    { ids::sidechainFollow, &Refs::sidechainFollow },
    { ids::sidechainBloom, &Refs::sidechainBloom },
    { ids::midiOn, &Refs::midiOn },
};

// Holds a suffix, not a full id: ids::bandId combines it with the band index, so one row serves
// every band.
struct BandSlot
{
    const char* suffix;
    Refs::Ref Refs::Band::*field;
};

constexpr BandSlot bandSlots[] = {
    { ids::band::decay, &Refs::Band::decay },
    { ids::band::level, &Refs::Band::level },
    { ids::band::size, &Refs::Band::size },
    { ids::band::stiffness, &Refs::Band::stiffness },
    { ids::band::shape, &Refs::Band::shape },
    { ids::band::driverX, &Refs::Band::driverX },
    { ids::band::driverY, &Refs::Band::driverY },
    { ids::band::pickLX, &Refs::Band::pickLX },
    { ids::band::pickLY, &Refs::Band::pickLY },
    { ids::band::pickRX, &Refs::Band::pickRX },
    { ids::band::pickRY, &Refs::Band::pickRY },
    { ids::band::waterX, &Refs::Band::waterX },
    { ids::band::waterY, &Refs::Band::waterY },
    { ids::band::water, &Refs::Band::water },
    { ids::band::orbit, &Refs::Band::orbit },
    { ids::band::whoop, &Refs::Band::whoop },
    { ids::band::drift, &Refs::Band::drift },
    { ids::band::material, &Refs::Band::material },
    { ids::band::mute, &Refs::Band::mute },
    { ids::band::solo, &Refs::Band::solo },
};

// 19 global rows plus 20 band rows for each of 4 bands make 99 references. A new field without its
// table row and id count stops the build here. The checks compare counts only, so each row must be
// paired with its own field by hand.
static_assert (std::size (globalSlots) == (size_t) ids::globalCount, "one slot per global parameter");
static_assert (std::size (bandSlots) == (size_t) ids::perBandCount, "one slot per band parameter");
static_assert (sizeof (Refs) == sizeof (PlateParameterRef) * ids::count, "one reference per parameter");

// Exactly 0.5 counts as on.
bool isOn (const PlateParameterRef& ref) noexcept { return readRawParameter (ref) >= 0.5f; }

/** A choice index held as a float, rounded half away from zero; 0 when it is not finite or does
    not fit a 32-bit integer. */
int32_t roundedIndex (float value) noexcept
{
    const float rounded = std::round (value);
    // Tested before the cast because converting an out-of-range float to an integer is undefined.
    // The lower bound itself fits in 32 bits, while 2147483648 is the first value that does not,
    // hence < on one side and >= on the other.
    if (! std::isfinite (rounded) || rounded < -2147483648.0f || rounded >= 2147483648.0f)
        return 0;
    return (int32_t) rounded;
}

} // namespace

PlateParameterRefs cachePlateParameters (const juce::AudioProcessorValueTreeState& tree)
{
    PlateParameterRefs refs;
    for (const auto& slot : globalSlots)
        refs.*slot.field = PlateParameterRef::find (tree, slot.id);
    for (int band = 0; band < PlateSettings::bandCount; ++band)
        for (const auto& slot : bandSlots)
            refs.bands[(size_t) band].*slot.field = PlateParameterRef::find (tree, ids::bandId (band, slot.suffix));
    return refs;
}

float readRawParameter (const PlateParameterRef& ref) noexcept
{
    return ref.read();
}

float readRawParameter (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    return readRawParameter (PlateParameterRef::find (tree, id));
}

PlateSettings readPlateSettings (const PlateParameterRefs& refs) noexcept
{
    // Gives the cached-reference overload a short name; nothing in this function looks up a
    // string.
    const auto v = [] (const PlateParameterRef& ref) noexcept { return readRawParameter (ref); };

    PlateSettings s;
    s.mix = v (refs.mix);
    s.decay = v (refs.decay);
    // Runs opposite to the control: air 0 gives 1.0, air 0.5 gives 0.55 and air 1 gives 0.1, so
    // the term never reaches zero within that range.
    s.airTerm = 1.0f - v (refs.air) * 0.9f;

    // A solo on any band, active or not, silences every band that is not soloed itself.
    bool anySolo = false;
    // Needs its own pass before the band loop, because a solo on the last band already decides the
    // level of the first.
    for (const auto& band : refs.bands)
        anySolo = anySolo || isOn (band.solo);

    for (size_t b = 0; b < refs.bands.size(); ++b)
    {
        const auto& r = refs.bands[b];
        s.bandDecay[b] = v (r.decay);
        s.bandLevel[b] = v (r.level);
        // Mute wins over solo: a band with both on is silent, and its solo still silences the
        // unsoloed bands.
        if (isOn (r.mute) || (anySolo && ! isOn (r.solo)))
            s.bandLevel[b] = 0.0f;

        auto& g = s.bands[b];
        // Each half step of size halves the term: 0 gives 8, 0.5 gives 4 and 1 gives 2.
        g.sizeTerm = 8.0f * std::pow (0.25f, v (r.size));
        g.stiffness = v (r.stiffness);
        g.shape = v (r.shape);
        g.driverX = v (r.driverX);
        g.driverY = v (r.driverY);
        g.pickLX = v (r.pickLX);
        g.pickLY = v (r.pickLY);
        g.pickRX = v (r.pickRX);
        g.pickRY = v (r.pickRY);
        g.waterX = v (r.waterX);
        g.waterY = v (r.waterY);

        s.bandWater[b] = v (r.water);
        s.bandOrbit[b] = v (r.orbit);
        s.bandWhoop[b] = v (r.whoop);
        s.bandDrift[b] = v (r.drift);
        s.material[b] = clampPlateMetal (roundedIndex (v (r.material)));
    }

    s.sloshRate = v (refs.sloshRate);
    s.orbitRate = v (refs.orbitRate);

    // Choice index 0..3 gives 1..4 plates; clamped as a float first so a wild value cannot overflow.
    const float plateIndex = std::clamp (v (refs.plates) + 0.5f, 0.0f, 3.0f);
    // The added 0.5 makes the truncating cast round to nearest: a raw 2.0 becomes 2.5, then 2,
    // then 3 plates. A raw 3.0 becomes 3.5, is held at 3 and gives 4.
    s.plateCount = std::clamp ((int32_t) plateIndex + 1, (int32_t) 1, (int32_t) PlateSettings::bandCount);

    s.drive = v (refs.inGain);
    s.tilt = v (refs.tilt);
    s.predelayMs = v (refs.predelay);
    s.lowCutHz = v (refs.wetLoCut);

    s.sidechainOn = isOn (refs.sidechainOn);
    s.sidechainWhoop = v (refs.sidechainWhoop);
    s.sidechainSlosh = v (refs.sidechainSlosh);
    s.sidechainFollow = v (refs.sidechainFollow);
    s.sidechainBloom = v (refs.sidechainBloom);
    s.midiOn = isOn (refs.midiOn);

    // Crossovers in order and at least 2/3 octave apart, inside 20 Hz .. 20 kHz by a third of an
    // octave. The upward pass runs first, so when the three do not fit the lower ones give way.
    constexpr float k = 1.5874012f;       // 2^(2/3)
    constexpr float lowest = 25.198421f;  // 20 * 2^(1/3)
    constexpr float highest = 15874.01f;  // 20000 / 2^(1/3)
    // Upward pass: each crossover is pushed to at least k times the one below. Three equal values
    // of 1000 Hz become 1000, 1587 and 2520.
    float x1 = std::max (lowest, v (refs.xover1));
    float x2 = std::max (x1 * k, v (refs.xover2));
    float x3 = std::max (x2 * k, v (refs.xover3));
    // Downward pass: with all three at 20000 Hz the first pass gives 20000, 31748 and 50397, and
    // this one brings them to about 15874, 10000 and 6300 from the top down. Even then x1 stays
    // far above lowest, so no third pass is needed.
    x3 = std::min (highest, x3);
    x2 = std::min (x3 / k, x2);
    x1 = std::min (x2 / k, x1);
    s.crossovers = { x1, x2, x3 };
    return s;
}

} // namespace kestrilon
