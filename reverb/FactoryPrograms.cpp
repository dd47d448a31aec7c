/*
 * Holds the built-in programmes as constant tables and loads one of them into the processor's
 * parameters. Each table lists parameter ids with values in real units; program() joins it to a
 * display name and a length, and programTable fixes the order in which callers see them.
 * applyFactoryProgram first resets the parameters and then writes the table's entries over the
 * defaults, so whatever a table leaves out depends on the default declared elsewhere. Ids are
 * plain text matched only at that moment: a misspelt one compiles and is silently skipped.
 */
#include "reverb/FactoryPrograms.h"

namespace kestrilon
{

namespace
{

// Each programme names only what it changes from the defaults; values in the parameters' units,
// choice indices for "plates" (0 = one plate) and the metals (0 Steel .. 5 Bronze).
constexpr ProgramSetting defaultPlate[] = {
    { "mix", 0.35f },
};

// Sizes fall from band to band, 0.75 to 0.3. The table does not set "plates", so the number of
// plates comes from the default, as do band 3's shape and band 4's stiffness.
constexpr ProgramSetting fourPlates[] = {
    { "mix", 0.4f }, { "band1Size", 0.75f }, { "band1Stiffness", 0.6f }, { "band1Shape", 1.6f },
    { "band2Size", 0.55f }, { "band2Shape", 2.4f }, { "band3Size", 0.45f }, { "band3Stiffness", 0.9f },
    { "band4Size", 0.3f }, { "band4Shape", 1.2f }, { "band4Level", 1.2f },
};

// One stiffness for all bands has to be written four times, since each band has its own parameter;
// a change to one entry leaves the other three behind.
constexpr ProgramSetting vintageDark[] = {
    { "mix", 0.35f }, { "tilt", -0.5f }, { "decay", 2.2f }, { "band4Decay", 0.5f },
    { "band1Stiffness", 0.85f }, { "band2Stiffness", 0.85f }, { "band3Stiffness", 0.85f }, { "band4Stiffness", 0.85f },
};

// Touches only one band setting, band4Level; sizes, stiffnesses and shapes follow the defaults and
// move if those change.
constexpr ProgramSetting brightSheen[] = {
    { "mix", 0.35f }, { "decay", 4.0f }, { "air", 0.72f }, { "band4Level", 1.4f },
};

// All four bands share the size 0.15, so only their other settings can tell them apart.
constexpr ProgramSetting smallPlate[] = {
    { "mix", 0.3f }, { "decay", 1.2f }, { "predelay", 10.0f }, { "band1Size", 0.15f },
    { "band2Size", 0.15f }, { "band3Size", 0.15f }, { "band4Size", 0.15f },
};

constexpr ProgramSetting membraneWash[] = {
    { "mix", 0.35f }, { "decay", 5.0f }, { "band1Decay", 0.6f }, { "band1Stiffness", 0.15f },
    { "band2Stiffness", 0.15f }, { "band3Stiffness", 0.15f }, { "band4Stiffness", 0.15f },
};

// Only the outer bands get their own decay; bands 2 and 3 keep the default.
constexpr ProgramSetting longBloom[] = {
    { "mix", 0.45f }, { "decay", 9.0f }, { "predelay", 45.0f }, { "band1Decay", 0.7f },
    { "band4Decay", 0.6f },
};

// The water amounts fall from 0.85 in band 1 to 0.25 in band 4, while its position is (0.36, 0.6)
// in every band. Moving it means changing four X and Y pairs together.
constexpr ProgramSetting waterBowl[] = {
    { "mix", 0.38f }, { "decay", 6.0f }, { "air", 0.72f }, { "band1Stiffness", 0.25f },
    { "band2Stiffness", 0.4f }, { "band1Water", 0.85f }, { "band2Water", 0.6f }, { "band3Water", 0.4f },
    { "band4Water", 0.25f }, { "band1WaterX", 0.36f }, { "band1WaterY", 0.6f }, { "band2WaterX", 0.36f },
    { "band2WaterY", 0.6f }, { "band3WaterX", 0.36f }, { "band3WaterY", 0.6f }, { "band4WaterX", 0.36f },
    { "band4WaterY", 0.6f }, { "sloshRate", 0.55f },
};

// The band decays climb from 0.25 to 4.0, so the highest band gets the largest value.
constexpr ProgramSetting invertedSky[] = {
    { "mix", 0.5f }, { "decay", 6.0f }, { "air", 1.0f }, { "band1Decay", 0.25f },
    { "band2Decay", 0.6f }, { "band3Decay", 2.2f }, { "band4Decay", 4.0f }, { "band4Level", 1.4f },
    { "tilt", 0.3f }, { "band4Size", 0.1f }, { "band4Stiffness", 1.0f },
};

// Every band has the same driver point, (0.11, 0.13), and pickups whose X values mirror each other
// about the middle: 0.07 and 0.93 add up to 1. Pickup Y is not set and stays at its default. Size
// and shape are what differ between the bands here, along with decay and level.
constexpr ProgramSetting waterphoneGhost[] = {
    { "mix", 0.45f }, { "inGain", 0.6f }, { "decay", 8.0f }, { "air", 0.94f },
    { "predelay", 20.0f }, { "band3Decay", 2.0f }, { "band4Decay", 3.0f }, { "band4Level", 1.3f },
    { "band1Size", 0.2f }, { "band2Size", 0.3f }, { "band3Size", 0.25f }, { "band4Size", 0.12f },
    { "band1Stiffness", 1.0f }, { "band2Stiffness", 1.0f }, { "band3Stiffness", 1.0f }, { "band4Stiffness", 1.0f },
    { "band1Shape", 1.414f }, { "band2Shape", 2.718f }, { "band3Shape", 1.732f }, { "band4Shape", 2.236f },
    { "band1DriverX", 0.11f }, { "band1DriverY", 0.13f }, { "band2DriverX", 0.11f }, { "band2DriverY", 0.13f },
    { "band3DriverX", 0.11f }, { "band3DriverY", 0.13f }, { "band4DriverX", 0.11f }, { "band4DriverY", 0.13f },
    { "band1PickLX", 0.07f }, { "band1PickRX", 0.93f }, { "band2PickLX", 0.07f }, { "band2PickRX", 0.93f },
    { "band3PickLX", 0.07f }, { "band3PickRX", 0.93f }, { "band4PickLX", 0.07f }, { "band4PickRX", 0.93f },
};

// The crossovers are spaced by a nearly constant ratio: 152 / 60 and 385 / 152 are both about
// 2.53. These values pass through the parameter's range but not through CrossoverDivider's clamp,
// so the table itself has to keep the three in rising order.
constexpr ProgramSetting subterranean[] = {
    { "mix", 0.42f }, { "decay", 10.0f }, { "air", 0.33f }, { "tilt", -0.6f },
    { "xover1", 60.0f }, { "xover2", 152.0f }, { "xover3", 385.0f }, { "band1Level", 1.6f },
    { "band4Decay", 0.5f }, { "band1Size", 1.0f }, { "band2Size", 0.9f }, { "band3Size", 0.8f },
    { "band4Size", 0.7f }, { "band1Stiffness", 0.0f }, { "band2Stiffness", 0.0f }, { "band3Stiffness", 0.05f },
    { "band4Stiffness", 0.1f },
};

// All bands share one layout: the driver in the middle at (0.5, 0.5), the left pickup at (0.5,
// 0.3) with the driver's X, and the right pickup at (0.3, 0.5) with its Y. An edit to one band
// alone breaks that symmetry.
constexpr ProgramSetting nodalComb[] = {
    { "mix", 0.45f }, { "inGain", 0.7f }, { "decay", 5.0f }, { "air", 0.78f },
    { "band1Shape", 2.0f }, { "band2Shape", 2.0f }, { "band3Shape", 2.0f }, { "band4Shape", 2.0f },
    { "band1DriverX", 0.5f }, { "band1DriverY", 0.5f }, { "band2DriverX", 0.5f }, { "band2DriverY", 0.5f },
    { "band3DriverX", 0.5f }, { "band3DriverY", 0.5f }, { "band4DriverX", 0.5f }, { "band4DriverY", 0.5f },
    { "band1PickLX", 0.5f }, { "band1PickLY", 0.3f }, { "band2PickLX", 0.5f }, { "band2PickLY", 0.3f },
    { "band3PickLX", 0.5f }, { "band3PickLY", 0.3f }, { "band4PickLX", 0.5f }, { "band4PickLY", 0.3f },
    { "band1PickRX", 0.3f }, { "band1PickRY", 0.5f }, { "band2PickRX", 0.3f }, { "band2PickRY", 0.5f },
    { "band3PickRX", 0.3f }, { "band3PickRY", 0.5f }, { "band4PickRX", 0.3f }, { "band4PickRY", 0.5f },
};

// The crossovers rise by a factor of 1.6 each time (500, 800, 1280), which makes bands 2 and 3
// about two thirds of an octave wide; these are also the two bands raised to level 1.3. The inGain
// of 0.27 is the lowest in these tables.
constexpr ProgramSetting formantChoir[] = {
    { "mix", 0.48f }, { "inGain", 0.27f }, { "decay", 7.0f }, { "air", 0.67f },
    { "xover1", 500.0f }, { "xover2", 800.0f }, { "xover3", 1280.0f }, { "band2Level", 1.3f },
    { "band3Level", 1.3f }, { "band1Size", 0.8f }, { "band1Stiffness", 0.0f }, { "band2Size", 0.5f },
    { "band2Stiffness", 0.35f }, { "band2Shape", 1.3f }, { "band3Size", 0.3f }, { "band3Stiffness", 0.8f },
    { "band3Shape", 2.6f }, { "band4Size", 0.05f }, { "band4Stiffness", 1.0f }, { "band4Shape", 1.15f },
};

// Sets only the third crossover, so the first two stay at their defaults, which have to lie below
// 3500. Its decay of 12 and predelay of 80 are the largest values these tables set.
constexpr ProgramSetting glassGong[] = {
    { "mix", 0.5f }, { "decay", 12.0f }, { "air", 1.0f }, { "predelay", 80.0f },
    { "band1Decay", 0.6f }, { "band4Decay", 0.6f }, { "band4Level", 0.6f }, { "xover3", 3500.0f },
    { "band1Size", 0.85f }, { "band2Size", 0.85f }, { "band3Size", 0.85f }, { "band4Size", 0.85f },
    { "band1Stiffness", 0.75f }, { "band2Stiffness", 0.75f }, { "band3Stiffness", 0.75f }, { "band4Stiffness", 0.75f },
    { "band1Shape", 1.9f }, { "band2Shape", 2.1f }, { "band3Shape", 1.7f }, { "band4Shape", 2.3f },
};

// The only table that sets "plates"; the others rely on the reset to bring the default back after
// this one. Bands 2 to 4 are left at their defaults.
constexpr ProgramSetting singlePlate[] = {
    { "mix", 0.35f }, { "plates", 0.0f }, { "band1Size", 0.6f },
};

// Drift and whoop are equal in all bands, but orbit starts at band 2 and grows from 0.5 to 0.7;
// band 1 keeps its default orbit. No other table sets these three, so the reset is what removes
// them when another programme is loaded.
constexpr ProgramSetting hauntedFoundry[] = {
    { "mix", 0.3f }, { "decay", 5.0f }, { "air", 0.67f }, { "tilt", -0.25f },
    { "predelay", 20.0f }, { "band1Stiffness", 0.85f }, { "band2Stiffness", 0.85f }, { "band3Stiffness", 0.85f },
    { "band4Stiffness", 0.85f }, { "band1Drift", 0.8f }, { "band2Drift", 0.8f }, { "band3Drift", 0.8f },
    { "band4Drift", 0.8f }, { "band1Whoop", 0.45f }, { "band2Whoop", 0.45f }, { "band3Whoop", 0.45f },
    { "band4Whoop", 0.45f }, { "band2Orbit", 0.5f }, { "band3Orbit", 0.6f }, { "band4Orbit", 0.7f },
    { "orbitRate", 0.35f },
};

// The metal is a choice index stored as a float and is set separately for each band; a band left
// out would keep the default metal.
constexpr ProgramSetting aluminumAir[] = {
    { "band1Material", 1.0f }, { "band2Material", 1.0f }, { "band3Material", 1.0f }, { "band4Material", 1.0f },
    { "mix", 0.33f }, { "decay", 3.5f }, { "air", 0.78f }, { "band4Level", 1.2f },
    { "band1Size", 0.55f }, { "band2Size", 0.55f }, { "band3Size", 0.55f }, { "band4Size", 0.55f },
    { "band1Stiffness", 0.7f }, { "band2Stiffness", 0.7f }, { "band3Stiffness", 0.7f }, { "band4Stiffness", 0.7f },
};

constexpr ProgramSetting titaniumGlass[] = {
    { "band1Material", 2.0f }, { "band2Material", 2.0f }, { "band3Material", 2.0f }, { "band4Material", 2.0f },
    { "mix", 0.32f }, { "decay", 4.0f }, { "air", 0.8f }, { "band4Level", 1.3f },
    { "band1Stiffness", 0.9f }, { "band2Stiffness", 0.9f }, { "band3Stiffness", 0.9f }, { "band4Stiffness", 0.9f },
    { "band1Shape", 1.8f }, { "band2Shape", 1.8f }, { "band3Shape", 1.8f }, { "band4Shape", 1.8f },
};

constexpr ProgramSetting brassParlor[] = {
    { "band1Material", 3.0f }, { "band2Material", 3.0f }, { "band3Material", 3.0f }, { "band4Material", 3.0f },
    { "mix", 0.28f }, { "inGain", 0.6f }, { "decay", 4.5f }, { "air", 0.5f },
    { "tilt", -0.25f }, { "band1Level", 1.1f }, { "band1Stiffness", 0.55f }, { "band2Stiffness", 0.55f },
    { "band3Stiffness", 0.55f }, { "band4Stiffness", 0.55f },
};

constexpr ProgramSetting copperMuted[] = {
    { "band1Material", 4.0f }, { "band2Material", 4.0f }, { "band3Material", 4.0f }, { "band4Material", 4.0f },
    { "mix", 0.35f }, { "decay", 8.0f }, { "air", 0.44f }, { "tilt", -0.4f },
    { "predelay", 8.0f }, { "band1Size", 0.45f }, { "band2Size", 0.45f }, { "band3Size", 0.45f },
    { "band4Size", 0.45f }, { "band1Stiffness", 0.5f }, { "band2Stiffness", 0.5f }, { "band3Stiffness", 0.5f },
    { "band4Stiffness", 0.5f },
};

// Its mix of 0.24 is the lowest in these tables.
constexpr ProgramSetting bronzeTemple[] = {
    { "band1Material", 5.0f }, { "band2Material", 5.0f }, { "band3Material", 5.0f }, { "band4Material", 5.0f },
    { "mix", 0.24f }, { "inGain", 0.55f }, { "decay", 6.0f }, { "air", 0.72f },
    { "tilt", -0.15f }, { "predelay", 30.0f }, { "band4Decay", 0.6f }, { "band1Size", 0.65f },
    { "band2Size", 0.65f }, { "band3Size", 0.65f }, { "band4Size", 0.65f }, { "band1Stiffness", 0.7f },
    { "band2Stiffness", 0.7f }, { "band3Stiffness", 0.7f }, { "band4Stiffness", 0.7f },
};

// Arranged like waterBowl, with water falling from band 1 to band 4 and one shared position, here
// (0.4, 0.55). Bands 3 and 4 use the same amounts as there, 0.4 and 0.25.
constexpr ProgramSetting aluminumSlosh[] = {
    { "band1Material", 1.0f }, { "band2Material", 1.0f }, { "band3Material", 1.0f }, { "band4Material", 1.0f },
    { "mix", 0.3f }, { "inGain", 0.85f }, { "decay", 3.5f }, { "air", 0.72f },
    { "tilt", 0.2f }, { "band1Stiffness", 0.3f }, { "band2Stiffness", 0.5f }, { "band3Stiffness", 0.6f },
    { "band4Stiffness", 0.6f }, { "band1Water", 0.7f }, { "band2Water", 0.55f }, { "band3Water", 0.4f },
    { "band4Water", 0.25f }, { "band1WaterX", 0.4f }, { "band1WaterY", 0.55f }, { "band2WaterX", 0.4f },
    { "band2WaterY", 0.55f }, { "band3WaterX", 0.4f }, { "band3WaterY", 0.55f }, { "band4WaterX", 0.4f },
    { "band4WaterY", 0.55f }, { "sloshRate", 0.5f },
};

// The only table that gives each band a different metal. Band 3 names index 0 outright, so the
// mixture does not depend on what the default metal is.
constexpr ProgramSetting alloyStack[] = {
    { "band1Material", 5.0f }, { "band2Material", 3.0f }, { "band3Material", 0.0f }, { "band4Material", 2.0f },
    { "mix", 0.3f }, { "inGain", 0.7f }, { "decay", 4.5f }, { "air", 0.67f },
    { "band4Level", 1.15f }, { "band1Stiffness", 0.6f }, { "band2Stiffness", 0.6f }, { "band3Stiffness", 0.7f },
    { "band4Stiffness", 0.8f },
};

// Taking the array by reference lets the compiler deduce N, so the stored count follows the table
// when entries are added or removed.
template <size_t N>
constexpr FactoryProgram program (const char* name, const ProgramSetting (&settings)[N])
{
    return { name, settings, (int) N };
}

// Position is the programme's index, so inserting or reordering entries changes what a held index
// selects. One entry too many fails to compile, but one too few would leave an empty programme at
// the end; factoryProgramCount must change together with this list.
constexpr std::array<FactoryProgram, factoryProgramCount> programTable { {
    program ("Default Plate", defaultPlate),
    program ("Four Plates", fourPlates),
    program ("Vintage Dark", vintageDark),
    program ("Bright Sheen", brightSheen),
    program ("Small Plate", smallPlate),
    program ("Membrane Wash", membraneWash),
    program ("Long Bloom", longBloom),
    program ("Water Bowl", waterBowl),
    program ("Inverted Sky", invertedSky),
    program ("Waterphone Ghost", waterphoneGhost),
    program ("Subterranean", subterranean),
    program ("Nodal Comb", nodalComb),
    program ("Formant Choir", formantChoir),
    program ("Glass Gong", glassGong),
    program ("Single Plate", singlePlate),
    program ("Haunted Foundry", hauntedFoundry),
    program ("Aluminum Air", aluminumAir),
    program ("Titanium Glass", titaniumGlass),
    program ("Brass Parlor", brassParlor),
    program ("Copper Muted", copperMuted),
    program ("Bronze Temple", bronzeTemple),
    program ("Aluminum Slosh", aluminumSlosh),
    program ("Alloy Stack", alloyStack),
} };

} // namespace

// Returns a reference to constant data that lives as long as the program, so callers may keep
// pointers into it.
const std::array<FactoryProgram, factoryProgramCount>& factoryPrograms() { return programTable; }

// The reset covers the processor's whole parameter list, not only the ids in the table, and
// getDefaultValue is already normalised, so it needs no conversion. A parameter the programme
// names is written twice, first with its default and then with its setting. Loading "Default
// Plate" therefore resets everything and then sets mix to 0.35.
void applyFactoryProgram (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree,
                          const FactoryProgram& program)
{
    // Takes a normalised 0..1 value, and gives each write its own gesture so that a host sees it
    // as a finished change.
    const auto setWithGesture = [] (juce::RangedAudioParameter& parameter, float normalised) {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    };

    // Everything back to its default first, so a programme sounds the same whatever came before.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            setWithGesture (*ranged, ranged->getDefaultValue());

    // Entries are applied in table order, so if an id appeared twice the later value would win.
    for (int i = 0; i < program.settingCount; ++i)
    {
        const auto& setting = program.settings[i];
        auto* parameter = tree.getParameter (setting.id);
        if (parameter == nullptr)
            continue;
        // Snapping comes first so that the conversion gets a value inside the range and on one of
        // its steps. With a plain range of 0 to 5 in whole steps, a setting of 3 becomes 0.6.
        const auto& range = parameter->getNormalisableRange();
        setWithGesture (*parameter, range.convertTo0to1 (range.snapToLegalValue (setting.value)));
    }
}

} // namespace kestrilon
