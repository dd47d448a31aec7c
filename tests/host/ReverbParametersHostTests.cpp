// The reverb's parameters and programmes as a VST3 host sees them: the built bundle loaded
// through JUCE's own VST3 hosting lists the 99 parameters in order with their names, units and
// default texts, and the 23 factory programmes by name.
#include "tests/support/VstHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// What the host should report for one parameter. A row's position in the list counts too, as it is
// compared with the host parameter at the same index.
struct HostRow
{
    std::string id;
    std::string name;
    std::string label;
    std::string defaultText;
    int states; // choices: number of entries; floats: 0
};

// Builds the expected list in host order: 6 global rows, 8 band decays and levels, 4 more globals,
// 60 plate rows (15 for each of 4 bands), 9 rate, plate count, sidechain and MIDI rows, 4
// materials and 8 mutes and solos, 99 in all. Moving a push_back moves its rows' expected indices.
std::vector<HostRow> hostRows()
{
    const char* const bands[] = { "Low", "Lo-Mid", "Hi-Mid", "High" };
    // Bands count from 0 here but from 1 in the ids: band 0 with "Decay" gives "band1Decay". The
    // name suffix brings its own space, so the same band gives "Low Decay".
    const auto id = [] (int b, const char* suffix) { return "band" + std::to_string (b + 1) + suffix; };
    const auto name = [&bands] (int b, const char* suffix) { return std::string (bands[b]) + suffix; };

    std::vector<HostRow> rows {
        { "mix", "Mix", "", "0.350", 0 },
        { "decay", "Decay", "s", "3.000", 0 },
        { "air", "Air", "", "0.500", 0 },
        { "xover1", "Xover Low", "Hz", "250.000", 0 },
        { "xover2", "Xover Mid", "Hz", "1000.000", 0 },
        { "xover3", "Xover High", "Hz", "4000.000", 0 },
    };
    // Decay and level alternate band by band: band1Decay, band1Level, band2Decay and so on, at
    // indices 6 to 13.
    for (int b = 0; b < 4; ++b)
    {
        rows.push_back ({ id (b, "Decay"), name (b, " Decay"), "x", "1.000", 0 });
        rows.push_back ({ id (b, "Level"), name (b, " Level"), "", "1.000", 0 });
    }
    rows.push_back ({ "inGain", "Drive", "", "1.000", 0 });
    rows.push_back ({ "tilt", "Tilt", "", "0.000", 0 });
    rows.push_back ({ "predelay", "Pre-Delay", "ms", "0.000", 0 });
    rows.push_back ({ "wetLoCut", "Low Cut", "Hz", "35.000", 0 });
    struct BandRow { const char* id; const char* name; const char* text; };
    const BandRow perBand[] = {
        { "Size", " Size", "0.500" },         { "Stiffness", " Stiffness", "1.000" }, { "Shape", " Shape", "2.000" },
        { "DriverX", " Driver X", "0.530" },  { "DriverY", " Driver Y", "0.710" },    { "PickLX", " Pickup L X", "0.230" },
        { "PickLY", " Pickup L Y", "0.380" }, { "PickRX", " Pickup R X", "0.870" },   { "PickRY", " Pickup R Y", "0.540" },
        { "WaterX", " Water X", "0.500" },    { "WaterY", " Water Y", "0.500" },      { "Water", " Water", "0.000" },
        { "Orbit", " Orbit", "0.000" },       { "Whoop", " Whoop", "0.000" },         { "Drift", " Drift", "0.000" },
    };
    // The outer loop runs over bands, so all 15 rows of one band come before the next: band1Size
    // is at index 18, band2Size at 33.
    for (int b = 0; b < 4; ++b)
        for (const auto& p : perBand)
            rows.push_back ({ id (b, p.id), name (b, p.name), "", p.text, 0 });
    rows.push_back ({ "sloshRate", "Slosh Rate", "Hz", "0.800", 0 });
    rows.push_back ({ "orbitRate", "Orbit Rate", "Hz", "0.500", 0 });
    // A choice whose entries are themselves numbers: the text "4" is the default entry, while the
    // 4 after it is the number of entries.
    rows.push_back ({ "plates", "Plates", "", "4", 4 });
    rows.push_back ({ "sc_on", "Sidechain Modulation", "", "Off", 2 });
    rows.push_back ({ "sc_whoop", "Sidechain Whoop", "", "0.000", 0 });
    rows.push_back ({ "sc_slosh", "Sidechain Slosh", "", "0.000", 0 });
    rows.push_back ({ "sc_follow", "Sidechain Follow", "", "0.500", 0 });
    rows.push_back ({ "sc_bloom", "Sidechain Bloom", "", "0.000", 0 });
    rows.push_back ({ "midi_on", "MIDI Control", "", "Off", 2 });
    // Materials stand together for all bands at indices 87 to 90, unlike the mutes and solos after
    // them, which alternate within each band up to index 98.
    for (int b = 0; b < 4; ++b)
        rows.push_back ({ id (b, "Material"), name (b, " Material"), "", "Steel", 6 });
    for (int b = 0; b < 4; ++b)
    {
        rows.push_back ({ id (b, "Mute"), name (b, " Mute"), "", "Off", 2 });
        rows.push_back ({ id (b, "Solo"), name (b, " Solo"), "", "Off", 2 });
    }
    return rows;
}

// A name's position is its programme number. The programme test uses a literal 23 for both the
// count and its loop, so a change in length here must be made there too.
const char* const programNames[] = {
    "Default Plate", "Four Plates", "Vintage Dark", "Bright Sheen", "Small Plate", "Membrane Wash",
    "Long Bloom", "Water Bowl", "Inverted Sky", "Waterphone Ghost", "Subterranean", "Nodal Comb",
    "Formant Choir", "Glass Gong", "Single Plate", "Haunted Foundry", "Aluminum Air", "Titanium Glass",
    "Brass Parlor", "Copper Muted", "Bronze Temple", "Aluminum Slosh", "Alloy Stack",
};

std::unique_ptr<kestrilon::test::VstHost> loadReverb()
{
    // The build setting names the folder that holds the binary, two levels inside the bundle, and
    // the loader is given the bundle itself.
    const auto bundle = juce::File (KESTRILON_REVERB_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::String error;
    auto host = kestrilon::test::VstHost::load (bundle, error);
    // ASSERT_NE would need a function returning void, so a failed load is only recorded here and
    // null is returned; each caller has to stop on null itself.
    EXPECT_NE (host, nullptr) << error;
    return host;
}

// A VST3 host knows a parameter by a number: the wrapper's hash of the parameter's string id.
juce::String vst3IdOf (const std::string& id) { return juce::String (juce::String (id).hashCode() & 0x7fffffff); }

TEST (ReverbParametersInHost, ListsTheParametersInOrderWithTheirDefaultTexts)
{
    auto host = loadReverb();
    ASSERT_NE (host, nullptr);
    const auto rows = hostRows();
    // Guards the table itself, so that a row lost or added here is not mistaken for a change in
    // the plug-in.
    ASSERT_EQ (rows.size(), 99u);
    const auto& params = host->plugin().getParameters();
    // At least, not exactly: the host's list runs on past these rows. Stopping here keeps the loop
    // within it.
    ASSERT_GE (params.size(), (int) rows.size());

    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto& row = rows[(size_t) i];
        SCOPED_TRACE (row.id);
        // The string id is offered by the hosted parameter class, not by the base class the list
        // holds.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), vst3IdOf (row.id));
        EXPECT_EQ (p->getName (100), juce::String (row.name));
        EXPECT_EQ (p->getLabel(), juce::String (row.label));
        // Nothing has been set since loading, so the current value's text is the default's.
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (row.defaultText));
        EXPECT_TRUE (p->isAutomatable());
        // Rows with 0 states are continuous, and their step count is left unchecked.
        if (row.states > 0)
        {
            EXPECT_EQ (p->getNumSteps(), row.states);
        }
    }

    // After ours come only what the wrapper adds: its bypass switch, the programme selector and
    // the MIDI controller stand-ins, which are not automatable.
    ASSERT_GE (params.size(), (int) rows.size() + 2);
    // With 99 rows these are indices 99 and 100, which the size check above has made sure exist.
    EXPECT_EQ (params[(int) rows.size()]->getName (100), "Bypass");
    EXPECT_EQ (params[(int) rows.size() + 1]->getName (100), "Program");
    int automatable = 0;
    for (auto* p : params)
        automatable += p->isAutomatable() ? 1 : 0;
    // The count covers the whole list, so it must come to 99 + 2 = 101; one more automatable
    // parameter anywhere after these fails here.
    EXPECT_EQ (automatable, (int) rows.size() + 2);
}

TEST (ReverbParametersInHost, ListsTheFactoryProgrammes)
{
    auto host = loadReverb();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->plugin();
    // A wrong count ends the test before the loop asks for programmes that may not exist.
    ASSERT_EQ (plugin.getNumPrograms(), 23);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ (plugin.getProgramName (i), programNames[i]) << i;
}

} // namespace
